#!/usr/bin/env bash
# check_package.sh BUILD_DIR: builds the Debian package with cpack as the
# README says, checks its file list and that the programs in it are
# stripped, installs it into a scratch root with dpkg (its own database
# there, not the machine's, whose packages it does not see, hence the
# forced dependencies), runs both programs' --version from there and
# removes it again, leaving nothing of it behind.
set -uo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

(cd "$build" && cpack -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
debs=("$work"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: cpack made no single .deb: ${debs[*]}"; exit 1; }
deb=${debs[0]}

files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
expected=$(printf '%s\n' ./usr/bin/setup ./usr/bin/tessaline ./usr/share/doc/tessaline/copyright \
  ./usr/share/man/man1/setup.1 ./usr/share/man/man1/tessaline.1 | sort)
[[ $files == "$expected" ]] || fail "file list:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected"
[[ $(dpkg-deb -f "$deb" Package) == tessaline ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"
# The terminal library, or for static programs the descriptions it reads.
depends=$(dpkg-deb -f "$deb" Depends)
if readelf -d "$build/bin/setup" 2>/dev/null | grep -q NEEDED; then
  [[ $depends == *libtinfo* ]] || fail "Depends lacks the terminal library: $depends"
else
  [[ $depends == *ncurses-base* ]] || fail "Depends lacks the terminal descriptions: $depends"
fi

root=$work/root
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
dpkg=(dpkg --root="$root" --force-not-root --force-bad-path --force-depends --log=/dev/null)
"${dpkg[@]}" -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i into the scratch root"; }

version=$(dpkg-deb -f "$deb" Version)
for program in tessaline setup; do
  installed=$root/usr/bin/$program
  [[ -x $installed ]] || { fail "$installed missing"; continue; }
  readelf -S "$installed" | grep -qE '\.debug_|\.symtab' && fail "$program is not stripped"
  out=$("$installed" --version 2>&1)
  [[ $? -eq 0 && $out == *"$version"* ]] || fail "$program --version from the package: $out"
done
page=$(man --manpath="$root/usr/share/man" -w setup 2>&1)
[[ $page == "$root/usr/share/man/man1/setup.1" ]] || fail "man -w setup in the package's tree gives: $page"

"${dpkg[@]}" -r tessaline >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -r"; }
left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o ! -type d -print)
[[ -z $left ]] || fail "files left after removal:"$'\n'"$left"
exit $failed
