#!/usr/bin/env bash
# The Windows component: sizetag.exe, README.txt and LICENSE.txt, the texts
# with Windows line ends only, and the installed .exe at work under wine.
#   windows_install_test.sh BUILD WINE
set -euo pipefail
build=$1 wine=$2
read -r _ version < <(tr = ' ' < "$build/kit-package.env")

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/kit" --component windows > /dev/null
actual=$(cd "$tmp/kit" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | paste -sd ' ')
[ "$actual" = "LICENSE.txt README.txt sizetag.exe" ] || fail "installed files: $actual"
for f in README.txt LICENSE.txt; do
	lines=$(wc -l < "$tmp/kit/$f")
	crlf=$(grep -c $'\r$' "$tmp/kit/$f" || true)
	[ "$lines" -gt 0 ] && [ "$lines" = "$crlf" ] || fail "$f: $crlf of $lines lines end in CR LF"
done
grep -q "^sizetag $version for Windows" "$tmp/kit/README.txt" || fail "README.txt does not name version $version"
grep -q "Redistribution and use" "$tmp/kit/LICENSE.txt" || fail "LICENSE.txt holds no licence"

head -c 300 /dev/urandom > "$tmp/payload"
(cd "$tmp" && "$wine" "$tmp/kit/sizetag.exe" payload image > /dev/null) || fail "installed sizetag.exe failed"
[ "$(od -A n -t x1 -N 4 "$tmp/image" 2> /dev/null | tr -d ' ')" = 2c010000 ] ||
	fail "installed sizetag.exe: wrong prefix"
cmp -s <(tail -c +5 "$tmp/image") "$tmp/payload" || fail "installed sizetag.exe: wrong payload"

[ $failures -eq 0 ] || exit 1
echo "install of windows: all checks passed"
