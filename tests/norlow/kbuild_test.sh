#!/usr/bin/env bash
# Builds flashkm.ko from norlow/ with Kbuild against the installed kernel
# headers, in a scratch copy, and fails on any warning.
set -euo pipefail
src=$1
skip=77

headers=
for dir in /usr/src/linux-headers-*-amd64; do
  [ -f "$dir/Makefile" ] && headers=$dir
done
if [ -z "$headers" ]; then
  echo "no kernel headers under /usr/src/linux-headers-*-amd64"
  exit $skip
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/flashkm-kbuild.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp "$src/norlow.c" "$src/flash_ctl.h" "$src/Kbuild" "$scratch/"

echo "building against $headers"
status=0
make -C "$headers" M="$scratch" W=1 modules >"$scratch/build.log" 2>&1 || status=$?
cat "$scratch/build.log"
if [ $status -ne 0 ]; then
  echo "FAIL: the module build failed ($status)"
  exit 1
fi
if grep -qi 'warning' "$scratch/build.log"; then
  echo "FAIL: the module build warned"
  exit 1
fi
if [ ! -s "$scratch/flashkm.ko" ]; then
  echo "FAIL: no flashkm.ko"
  exit 1
fi
# The module information is NUL-separated "name=value" text in the object.
if ! tr '\0' '\n' <"$scratch/flashkm.ko" | grep -x 'license=GPL' >/dev/null; then
  echo "FAIL: flashkm.ko carries no module license"
  exit 1
fi
echo "flashkm.ko built without warnings"
