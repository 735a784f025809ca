# Sourced by the tests that build against the board's Linux 2.6.12 ARM
# source. It finds Debian's ARM cross compiler and makes the flags that
# let gcc 12 build with that tree's headers without a change to the tree:
# an overlay folder holding a copy of include/linux/compiler.h, where gcc
# 5 and later take the gcc 4 file, and the tree's own NOSTDINC_FLAGS,
# which come before its include folder. -std=gnu89 keeps the old headers'
# `extern inline` meaning what it meant; -fno-pie as Debian's compiler
# makes position-independent code by default.
#
# The caller sources kernel_test_common.sh first.

# The board kernel's files: KIT_BOARD_KERNEL_SOURCE, else the folder
# shared/board-kernel beside the checkout. A copy of them is kept in the
# cache the first time they are found, so that a checkout made elsewhere
# (a CI clone in a scratch folder) still finds them on this machine.
board_copy=${XDG_CACHE_HOME:-$HOME/.cache}/orvkit/board-kernel-source
board_source=${KIT_BOARD_KERNEL_SOURCE:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/shared/board-kernel}
if [ -z "${KIT_BOARD_KERNEL_SOURCE:-}" ]; then
  if [ -f "$board_source/linux-2.6.12.1-arm.tar.xz" ]; then
    if ! cmp -s "$board_source/linux-2.6.12.1-arm.tar.xz" "$board_copy/linux-2.6.12.1-arm.tar.xz" ||
      ! diff -rq "$board_source/at91-vendor-build" "$board_copy/at91-vendor-build" >/dev/null 2>&1; then
      rm -rf "$board_copy.new"
      mkdir -p "$board_copy.new"
      cp -p "$board_source/linux-2.6.12.1-arm.tar.xz" "$board_copy.new/"
      cp -rp "$board_source/at91-vendor-build" "$board_copy.new/"
      rm -rf "$board_copy"
      mv "$board_copy.new" "$board_copy"
    fi
  elif [ -f "$board_copy/linux-2.6.12.1-arm.tar.xz" ]; then
    board_source=$board_copy
  fi
fi
board_tarball=$board_source/linux-2.6.12.1-arm.tar.xz
board_cross=arm-linux-gnueabi-

board_need_tools() {
  local tool
  for tool in ${board_cross}gcc ${board_cross}readelf ${board_cross}nm make gcc xz "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit "$skip"; }
  done
}

# What a tree unpacked from the tarball is made from.
board_tarball_key() {
  stat -c '%s %Y' "$board_tarball"
}

# board_unpack DIR: the tarball's tree in DIR, unpacked again only when
# the tarball changed. Prints nothing but what it does.
board_unpack() {
  local dir=$1
  [ -f "$board_tarball" ] || { echo "missing $board_tarball"; exit "$skip"; }
  if [ "$(cat "$dir.source" 2>/dev/null)" = "$(board_tarball_key)" ] && [ -f "$dir/Makefile" ]; then
    return
  fi
  echo "unpacking $board_tarball into $dir"
  rm -rf "$dir" "$dir.source"
  mkdir -p "$dir"
  tar xJf "$board_tarball" -C "$dir" --strip-components=1
  board_tarball_key >"$dir.source"
}

# board_flags TREE OVERLAY: sets board_nostdinc for building with TREE's
# headers, the overlay made in the folder OVERLAY.
board_flags() {
  local tree=$1 overlay=$2
  mkdir -p "$overlay/linux"
  sed -e 's/^#if __GNUC__ > 4$/#if 0/' -e 's/^#elif __GNUC__ == 4$/#elif __GNUC__ >= 4/' \
    "$tree/include/linux/compiler.h" >"$overlay/linux/compiler.h"
  grep -q '^#elif __GNUC__ >= 4$' "$overlay/linux/compiler.h" ||
    fail "$tree/include/linux/compiler.h does not pick its compiler file as 2.6.12 does"
  board_nostdinc="-nostdinc -isystem $(${board_cross}gcc -print-file-name=include) -I$overlay -std=gnu89 -fno-pie"
}

# board_make TREE OUT ARGS...: make in TREE, with the products in OUT.
board_make() {
  local tree=$1 out=$2
  shift 2
  make -C "$tree" O="$out" ARCH=arm CROSS_COMPILE=$board_cross NOSTDINC_FLAGS="$board_nostdinc" "$@"
}

# board_build_module TREE OUT NORLOW_DIR DIR LOG: flashkm.ko built from
# NORLOW_DIR's source and Kbuild in DIR (emptied first), the output in LOG.
# Fails on a failed build or on any warning or error in the module's own
# files; the tree's headers warn in every module with this compiler.
board_build_module() {
  local tree=$1 out=$2 norlow=$3 dir=$4 log=$5 status=0
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$norlow/norlow.c" "$norlow/flash_ctl.h" "$norlow/Kbuild" "$dir/"
  board_make "$tree" "$out" M="$dir" modules >"$log" 2>&1 || status=$?
  if [ $status -ne 0 ]; then
    grep -E ': (error|fatal error):' "$log" | head -20
    fail "the module did not build (log: $log)"
  fi
  if grep -E "^$dir/[^: ]+:[0-9]+(:[0-9]+)?: warning" "$log"; then
    fail "the module's own source gave the warnings above (log: $log)"
  fi
  [ -s "$dir/flashkm.ko" ] || fail "no flashkm.ko in $dir"
}

# board_check_ko KO EXPORTS: what the 2.6.12 ARM loader takes. Every
# symbol KO needs must be in the file EXPORTS (one name a line), each
# relocation must be one of the two types that loader applies
# (arch/arm/kernel/module.c), and the object must be of the old ABI (EABI
# version 0), whose calling convention the kernel's own code has.
board_check_ko() {
  local ko=$1 exports=$2 missing types flags
  missing=$(${board_cross}nm -u "$ko" | awk '{ print $2 }' | sort -u | comm -23 - <(sort -u "$exports"))
  [ -z "$missing" ] || fail "$ko needs symbols that the kernel does not export: ${missing//$'\n'/ }"
  types=$(${board_cross}readelf -rW "$ko" | awk '$3 ~ /^R_ARM_/ { print $3 }' | sort -u)
  [ -n "$types" ] || fail "no relocations read from $ko"
  local other
  other=$(grep -vxE 'R_ARM_ABS32|R_ARM_PC24' <<<"$types" || true)
  [ -z "$other" ] || fail "$ko has relocations the 2.6.12 ARM loader does not apply: ${other//$'\n'/ }"
  flags=$(${board_cross}readelf -hW "$ko" | awk '$1 == "Flags:" { sub(/,$/, "", $2); print $2 }')
  [[ $flags =~ ^0x[0-9a-f]+$ ]] || fail "no ELF flags read from $ko"
  [ $((flags >> 24)) -eq 0 ] ||
    fail "$ko is an EABI $((flags >> 24)) object ($flags); the 2.6.12 kernel has the old ABI"
  echo "$ko: needs $(${board_cross}nm -u "$ko" | wc -l) symbols, all exported;" \
    "relocations ${types//$'\n'/ }; EABI version 0"
}
