#!/usr/bin/env bash
# flashkm.ko built as for the board: against a Linux 2.6.12 ARM tree with
# Debian's ARM cross compiler, for two configurations, and held against
# what that kernel's loader takes. versatile_defconfig (ARM926EJ-S) is a
# stock ARMv5 machine whose headers define macros such as FLASH_SIZE; the
# AT91 vendor configuration comes with the real export list of a kernel
# built from it. For each: no warning or error from the module's own
# source, no `undefined!` from modpost, no symbol needed that the kernel
# does not export (versatile: the tree's EXPORT_SYMBOL lines, also given
# to modpost as its export list), only the two relocation types and the
# old ABI that the 2.6.12 ARM loader takes. The tree is never changed:
# its products go to folders of their own.
#
# usage: board_build_test.sh NORLOW_DIR [WORK_DIR]
# Tree: $KIT_BOARD_KERNEL_TREE (a vendor's own 2.6.12 tree, unconfigured),
# else the tarball's, unpacked once into the cache. Cache:
# $KIT_BOARD_KERNEL_CACHE, or ~/.cache/orvkit/board-kernel.
# Exit status 77 when a package it needs is missing, 1 then if
# KIT_KERNEL_TEST_REQUIRED is set.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage="usage: board_build_test.sh NORLOW_DIR [WORK_DIR]"
norlow=$(cd "${1:?$usage}" && pwd)
cache=${KIT_BOARD_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvkit/board-kernel}
# shellcheck source=kernel_test_common.sh
. "$here/kernel_test_common.sh"
# shellcheck source=board_tree.sh
. "$here/board_tree.sh"
board_need_tools

use_work "${2:-}" flashkm-board
mkdir -p "$cache"
vendor=$board_source/at91-vendor-build
if [ ! -f "$vendor/flyer_defconfig" ] || [ ! -f "$vendor/Module.symvers" ]; then
  echo "missing the vendor build's files in $vendor"
  exit $skip
fi

if [ -n "${KIT_BOARD_KERNEL_TREE:-}" ]; then
  tree=$(cd "$KIT_BOARD_KERNEL_TREE" && pwd)
  products=$cache/tree-$(echo "$tree" | sha256sum | cut -c1-12)
else
  tree=$cache/linux-2.6.12.1
  products=$cache/tarball
  board_unpack "$tree"
fi
if ! grep -qx 'VERSION = 2' "$tree/Makefile" || ! grep -qx 'PATCHLEVEL = 6' "$tree/Makefile"; then
  fail "$tree is no Linux 2.6 tree"
fi
mkdir -p "$products"
board_flags "$tree" "$products/overlay"

# The exports of the tree's source, in modpost's list form.
tree_exports() {
  grep -rhoE --include='*.[chS]' 'EXPORT_SYMBOL(_GPL|_NOVERS)?\([A-Za-z0-9_]+\)' \
    "$tree/kernel" "$tree/lib" "$tree/mm" "$tree/fs" "$tree/arch/arm" "$tree/drivers/char" |
    sed -E 's/.*\(([A-Za-z0-9_]+)\)$/\1/' | sort -u
}

# prepare NAME: the products folder of a configuration, configured and
# prepared for module builds once for each tree and configuration.
prepare() {
  local name=$1 out=$products/$1 key
  key=$({
    cat "$tree.source" 2>/dev/null || echo "$tree"
    [ "$name" = versatile ] || cat "$vendor/flyer_defconfig"
    ${board_cross}gcc --version | head -1
  } | sha256sum | cut -d' ' -f1)
  if [ "$(cat "$out.prepared" 2>/dev/null)" = "$key" ]; then
    echo "reusing the prepared $name configuration in $out"
    return
  fi
  echo "preparing the $name configuration in $out"
  rm -rf "$out" "$out.prepared"
  mkdir -p "$out"
  if [ "$name" = versatile ]; then
    board_make "$tree" "$out" versatile_defconfig >"$out.log" 2>&1 || { tail -20 "$out.log"; fail "versatile_defconfig"; }
  else
    cp "$vendor/flyer_defconfig" "$out/.config"
    board_make "$tree" "$out" oldconfig < <(yes '') >"$out.log" 2>&1 || { tail -20 "$out.log"; fail "oldconfig"; }
  fi
  board_make "$tree" "$out" -j"$(nproc)" modules_prepare >>"$out.log" 2>&1 ||
    { tail -20 "$out.log"; fail "modules_prepare for $name (log: $out.log)"; }
  echo "$key" >"$out.prepared"
}

# check NAME EXPORTS: the module built in configuration NAME, with EXPORTS
# (modpost's list) as the kernel's exports.
check() {
  local name=$1 out=$products/$1
  cp "$2" "$out/Module.symvers"
  cut -f2 "$2" >"$work/$name.exports"
  board_build_module "$tree" "$out" "$norlow" "$work/$name" "$work/$name.log"
  if grep -F 'undefined!' "$work/$name.log"; then
    fail "modpost found symbols that the $name kernel does not export"
  fi
  grep -q 'MODPOST' "$work/$name.log" || fail "modpost did not run for $name"
  board_check_ko "$work/$name/flashkm.ko" "$work/$name.exports"
  echo "$name: $(strings "$work/$name/flashkm.ko" | grep -m1 '^vermagic=')"
}

stamp=$work/stamp
touch "$stamp"
prepare versatile
prepare at91
tree_exports | awk '{ printf "0x00000000\t%s\tvmlinux\n", $1 }' >"$work/versatile.symvers"
[ -s "$work/versatile.symvers" ] || fail "no EXPORT_SYMBOL lines found in $tree"
check versatile "$work/versatile.symvers"
check at91 "$vendor/Module.symvers"
changed=$(find "$tree" -newer "$stamp" -print -quit)
[ -z "$changed" ] || fail "the build changed the tree: $changed"
echo "PASS"
