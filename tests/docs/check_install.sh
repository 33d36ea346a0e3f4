#!/usr/bin/env bash
# check_install.sh BUILD_DIR SOURCE_DIR: runs the README's install line
# against a fresh prefix and checks that both programs land there
# stripped of what the build left for a debugger and both manual pages as
# written, and that man finds the pages by name, also with no MANPATH
# once the prefix's bin is on PATH, as the README says to set it.
set -uo pipefail
build=$1 source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

cmake --install "$build" --prefix "$prefix" --strip >/dev/null || { echo "FAIL: cmake --install"; exit 1; }

for program in tessaline setup; do
  installed=$prefix/bin/$program
  if [[ ! -x $installed ]]; then fail "$installed missing or not executable"; continue; fi
  strip -o "$prefix/stripped" "$build/bin/$program"
  cmp -s "$prefix/stripped" "$installed" || fail "$installed differs from $build/bin/$program stripped"
  rm -f "$prefix/stripped"
  readelf -S "$installed" | grep -qE '\.debug_|\.symtab' && fail "$installed is not stripped"
  # The installed copy must start on its own (install drops the build
  # tree's library paths): without a terminal it refuses with its message.
  message=$("$installed" </dev/null 2>&1 >/dev/null)
  status=$?
  [[ $status -eq 2 && $message == *"needs a terminal"* ]] \
    || fail "$installed without a terminal: status $status, message: $message"
done

for page in tessaline setup; do
  installed=$prefix/share/man/man1/$page.1
  if [[ ! -f $installed ]]; then fail "$installed missing"; continue; fi
  cmp -s "$source/docs/man/$page.1" "$installed" || fail "$installed differs from the source page"
  found=$(man --manpath="$prefix/share/man" -w "$page" 2>&1)
  [[ $found == "$installed" ]] || fail "man -w $page under the prefix gives: $found"
  found=$(env -u MANPATH PATH="$prefix/bin:$PATH" man -w "$page" 2>&1)
  [[ $found == "$installed" ]] || fail "man -w $page with the prefix's bin first on PATH gives: $found"
done
exit $failed
