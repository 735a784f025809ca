#!/usr/bin/env bash
# flashkm in a running Linux 2.6.12 ARM kernel: QEMU's mainstone board
# (PXA270, ARMv5TE). The kernel is built from the board kernel's tarball
# (its own copy, unpacked once into the cache) with Debian's ARM cross
# compiler, after the six lines that gcc 12 needs changed
# (mainstone_mends.sed), and the module against that tree. /init
# (mainstone_init.c) loads the module, makes the node, calls it under
# encoded and bare ioctl numbers and unloads it; this script holds its
# console lines against what the kernel and the module must answer.
#
# The flash at that board's physical 0 speaks the Intel command set: this
# proves the kernel side (loader, symbols, version magic, __ioremap, the
# legacy ioctl entry, reference counts), not the chip logic, which the r2d
# test and flashkm-sim prove.
#
# QEMU's command line and initrd do not reach this kernel, so both are
# built in: the kernel's objects are kept in the cache and built once,
# and each run links them again with its own initramfs.
#
# usage: mainstone_test.sh NORLOW_DIR [WORK_DIR]
# Cache: $KIT_MAINSTONE_KERNEL_CACHE, or ~/.cache/orvkit/kernel-mainstone.
# Exit status 77 when a package it needs is missing, 1 then if
# KIT_KERNEL_TEST_REQUIRED is set.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage="usage: mainstone_test.sh NORLOW_DIR [WORK_DIR]"
norlow=$(cd "${1:?$usage}" && pwd)
cache=${KIT_MAINSTONE_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvkit/kernel-mainstone}
# shellcheck source=kernel_test_common.sh
. "$here/kernel_test_common.sh"
# shellcheck source=board_tree.sh
. "$here/board_tree.sh"
board_need_tools qemu-system-arm gzip

use_work "${2:-}" flashkm-mainstone
mkdir -p "$cache"
tree=$cache/linux
initramfs=$cache/initramfs.cpio

kernel_key() {
  {
    board_tarball_key
    cat "$here/mainstone.config" "$here/mainstone_mends.sed"
    ${board_cross}gcc --version | head -1
  } | sha256sum | cut -d' ' -f1
}

# The six lines, each changed where the tree still has it; a file is
# written only when it changes, so a mended tree is not built again.
mend_tree() {
  local file
  for file in include/asm-arm/uaccess.h include/asm-arm/unaligned.h drivers/serial/pxa.c; do
    sed -f "$here/mainstone_mends.sed" "$tree/$file" >"$work/mended"
    cmp -s "$work/mended" "$tree/$file" || cp "$work/mended" "$tree/$file"
  done
  local changed
  changed=$( (grep -c 'typeof(\*(p) + 0) __r2 asm("r2");' "$tree/include/asm-arm/uaccess.h"
    grep -c '^		register typeof(\*(p)) __r2 asm("r2") = (x);' "$tree/include/asm-arm/uaccess.h"
    grep -c '__typeof__(\*(ptr) + 0) __v;' "$tree/include/asm-arm/unaligned.h"
    grep -c '^static struct uart_pxa_port serial_pxa_ports\[\];\|^static struct uart_driver serial_pxa_reg;' \
      "$tree/drivers/serial/pxa.c") | paste -sd+ | bc)
  [ "$changed" = 6 ] || fail "the tree's copy has $changed of the six changed lines"
}

# mainstone_defconfig with mainstone.config's changes and this cache's
# initramfs; oldconfig takes the defaults for anything else.
configure_kernel() {
  board_make "$tree" "" mainstone_defconfig >"$cache/config.log" 2>&1 ||
    { tail -20 "$cache/config.log"; fail "mainstone_defconfig"; }
  {
    grep '^CONFIG_\|^# CONFIG_' "$here/mainstone.config"
    echo "CONFIG_INITRAMFS_SOURCE=\"$initramfs\""
  } >>"$tree/.config"
  board_make "$tree" "" oldconfig < <(yes '') >>"$cache/config.log" 2>&1 ||
    { tail -20 "$cache/config.log"; fail "oldconfig"; }
  kconfig_check "$here/mainstone.config" "$tree/.config"
}

# The tree unpacked, mended and configured once for each set of inputs;
# its objects are built by the first run. The initramfs changes with each
# run and is linked in later.
prepare_kernel() {
  local key
  key=$(kernel_key)
  if [ "$(cat "$cache/configured" 2>/dev/null)" = "$key" ] && [ -f "$tree/.config" ]; then
    echo "reusing the kernel tree in $tree"
    board_flags "$tree" "$cache/overlay"
    return
  fi
  rm -rf "$cache/configured" "$tree" "$tree.source"
  board_unpack "$tree"
  echo "configuring the kernel in $tree; its first build takes a few minutes"
  board_flags "$tree" "$cache/overlay"
  mend_tree
  configure_kernel
  board_make "$tree" "" -j"$(nproc)" modules_prepare >"$cache/prepare.log" 2>&1 ||
    { tail -20 "$cache/prepare.log"; fail "modules_prepare (log: $cache/prepare.log)"; }
  echo "$key" >"$cache/configured"
}

build_init() {
  ${board_cross}gcc -mabi=apcs-gnu -march=armv5te -marm -Os -std=gnu11 -Wall -Wextra -Werror \
    -ffreestanding -fno-builtin -fno-stack-protector -fno-pie -no-pie -nostdlib -static \
    -Wl,-e,_start -I"$here/include" -I"$tree/include" -I"$norlow" \
    -o "$work/init" "$here/mainstone_init.c"
}

pack_initramfs() {
  cat >"$work/initramfs.list" <<EOF
dir /dev 0755 0 0
nod /dev/console 0600 0 0 c 5 1
file /init $work/init 0755 0 0
file /flashkm.ko $work/module/flashkm.ko 0644 0 0
EOF
  pack_cpio "$initramfs"
}

link_kernel() {
  if ! board_make "$tree" "" -j"$(nproc)" zImage >"$work/kernel.log" 2>&1; then
    tail -20 "$work/kernel.log"
    fail "the kernel build failed (log: $work/kernel.log)"
  fi
  cp "$tree/arch/arm/boot/zImage" "$work/zImage"
}

run_board() {
  local status=0
  timeout 600 qemu-system-arm -M mainstone -m 64 -kernel "$work/zImage" -nographic \
    -monitor none -serial stdio -no-reboot </dev/null | tr -d '\r' | tee "$work/console.log" ||
    status=$?
  [ $status -eq 0 ] || fail "QEMU ended with status $status"
  grep -q '^flashkm-mainstone: done' "$work/console.log" || fail "/init did not finish"
}

# /init's steps against mainstone_expected.txt, and the module's own lines
# on the console: each load identifies and sizes the chip once, and the
# second load finds major 72 free again.
check_steps() {
  sed -n 's/^flashkm-mainstone: \(.* = .*\)$/\1/p' "$work/console.log" >"$work/steps.txt"
  awk -F' = ' '
    FNR == NR { if (!/^#/ && NF == 2) { want[++n] = $2; name[n] = $1 } next }
    {
      got++
      if (got > n || $1 != name[got]) { print "unexpected step: " $0; bad = 1; next }
      w = want[got]
      if (w ~ /^-?[0-9]+$/) {
        if ($2 != w) { print $0 ": expected " w; bad = 1 }
      } else if (w in value) {
        if ($2 != value[w]) { print $0 ": expected " value[w] ", as " w " was before"; bad = 1 }
      } else if ($2 !~ /^[0-9]+$/ || (w == "SIZE" && $2 == 0) || (w ~ /^WORD/ && $2 > 65535)) {
        print $0 ": not a " w; bad = 1
      } else {
        value[w] = $2
      }
    }
    END {
      if (got < n) { print "missing steps from: " name[got + 1]; bad = 1 }
      exit bad
    }' "$here/mainstone_expected.txt" "$work/steps.txt" || fail "/init's steps differ from mainstone_expected.txt"
  [ "$(grep -c '^NOR Flash (\(AMD\|Intel\)) size: [0-9]* MB total$' "$work/console.log")" = 2 ] ||
    fail "the module did not size the chip once on each load"
  [ "$(grep -c '^Address 1000000 is outside the flash window!$' "$work/console.log")" = 2 ] ||
    fail "the module did not log both refused reads"
  if grep -E 'Unable to initialize char device|Unknown symbol|version magic|Oops|Unable to handle' \
    "$work/console.log"; then
    fail "the kernel or the module complained"
  fi
  echo "all $(wc -l <"$work/steps.txt") steps as expected"
}

prepare_kernel
board_build_module "$tree" "" "$norlow" "$work/module" "$work/module.log"
build_init
pack_initramfs
link_kernel
run_board
check_steps
echo "PASS"
