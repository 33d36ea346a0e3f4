#!/usr/bin/env bash
# check_man.sh PAGE...: each manual page renders without a single warning,
# both as man shows it and with every groff warning on, fits an 80-column
# terminal, and has a NAME line that the whatis database can read.
set -uo pipefail
failed=0
fail() { echo "FAIL: $*"; failed=1; }

for page in "$@"; do
  [[ -f $page ]] || { fail "$page: no such page"; continue; }
  out=$(MANWIDTH=80 man -l --warnings=w "$page" 2>/tmp/check_man.$$) \
    || fail "$page: man -l failed"
  if [[ -s /tmp/check_man.$$ ]]; then fail "$page: man -l warns:"; cat /tmp/check_man.$$; fi
  rm -f /tmp/check_man.$$

  warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
  [[ -z $warnings ]] || fail "$page: groff warns:"$'\n'"$warnings"

  # The example blocks are not filled, so a long line there would run past
  # the terminal's edge.
  wide=$(printf '%s\n' "$out" | awk 'length($0) > 80 { print NR": "$0 }')
  [[ -z $wide ]] || fail "$page: lines wider than 80 columns:"$'\n'"$wide"

  name=$(basename "$page" .1)
  lexgrog "$page" | grep -q "\"$name - " || fail "$page: no NAME line for $name: $(lexgrog "$page" 2>&1)"
done
exit $failed
