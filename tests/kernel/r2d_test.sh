#!/usr/bin/env bash
# flashkm in a real Linux kernel, held against the chip model: QEMU's SH4
# board r2d has an AMD-command-set CFI flash, 16 bits wide, at physical
# address 0, which is the board's flash window. This builds a Linux 6.1
# kernel for r2d from Debian's linux-source-6.1 (kept in a cache folder and
# reused), flashkm.ko against it with W=1, and an initramfs whose /init
# (init.c) reports the chip's CFI answers, runs the steps of scenario.txt
# and powers the board off. flashkm-sim then runs the same scenario through
# the same module on the chip model, set to the chip the CFI answers
# describe; compare.awk holds the two runs step by step against each other
# and the expected results, and the two final images must be equal byte
# for byte.
#
# usage: r2d_test.sh NORLOW_DIR FLASHKM_SIM [WORK_DIR]
# WORK_DIR (emptied first) keeps the module, the console log, both runs and
# both images for a look afterwards; without it a scratch folder is used.
# Cache: $KIT_KERNEL_CACHE, or ~/.cache/orvkit/kernel-r2d (r2d_kernel.sh).
# Exit status 77 when a package it needs is missing, 1 then if
# KIT_KERNEL_TEST_REQUIRED is set (the `kernel` workflow sets it).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage="usage: r2d_test.sh NORLOW_DIR FLASHKM_SIM [WORK_DIR]"
norlow=$(cd "${1:?$usage}" && pwd)
sim=${2:?$usage}
# shellcheck source=kernel_test_common.sh
. "$here/kernel_test_common.sh"
# shellcheck source-path=SCRIPTDIR source=r2d_kernel.sh
. "$here/r2d_kernel.sh"

[ -x "$sim" ] || fail "no flashkm-sim at $sim"
require_packages
use_work "${3:-}" flashkm-r2d

# /init uses no C library: Debian's sh4 libc is built by the same compiler.
# flash_ctl.h takes the ioctl numbering from the kernel's user-space headers.
build_init() {
  ${cross}gcc -std=gnu11 -O2 -Wall -Wextra -Werror -fplugin="$plugin" -ffreestanding \
    -fno-builtin -fno-stack-protector -fno-pie -no-pie -nostdlib -static \
    -I"$here/include" -I"$tree/usr/include" -I"$norlow" \
    -o "$work/init" "$here/init.c" -lgcc 2> >(grep -v 'note: disable pass' >&2)
}

pack_initramfs() {
  cat >"$work/initramfs.list" <<EOF
dir /dev 0755 0 0
nod /dev/console 0600 0 0 c 5 1
file /init $work/init 0755 0 0
file /flashkm.ko $work/module/flashkm.ko 0644 0 0
file /scenario $here/scenario.txt 0644 0 0
EOF
  pack_cpio "$work/initramfs.cpio"
}

# The word VALUE at byte ADDR of image FILE, little-endian as on the bus.
put_word() {
  # shellcheck disable=SC2059
  printf "$(printf '\\%03o\\%03o' $(($2 & 0xff)) $(($2 >> 8 & 0xff)))" |
    dd of="$1" bs=1 seek=$(($3)) conv=notrunc status=none
}

# Erased, except for the scenario's pokes.
make_flash() {
  head -c 16M /dev/zero | tr '\0' '\377' >"$work/flash.img"
  local verb address value
  while read -r verb address value _; do
    [ "$verb" = poke ] && put_word "$work/flash.img" "$value" "$address"
  done <"$here/scenario.txt"
  return 0
}

run_board() {
  local status=0
  timeout 900 qemu-system-sh4 -M r2d -nic none -display none -monitor none \
    -serial null -serial stdio -no-reboot \
    -kernel "$tree/arch/sh/boot/zImage" -initrd "$work/initramfs.cpio" \
    -append "panic=1 rdinit=/init" \
    -drive if=pflash,format=raw,file="$work/flash.img" </dev/null |
    tee "$work/console.log" || status=$?
  [ $status -eq 0 ] || fail "QEMU ended with status $status"
  grep -q '^flashkm-r2d: scenario done' "$work/console.log" ||
    fail "the board did not run the whole scenario"
  # QEMU ends on the power-off register a moment later; the kernel meanwhile
  # ends /init, so a panic line may follow. With panic=1 a panic alone would
  # end QEMU with status 0 too, hence the check for the power-down line.
  grep -q '^reboot: Power down' "$work/console.log" || fail "the board did not power off"
}

# The same scenario on the model, the two runs compared, and the images.
compare_runs() {
  sed -n 's/^scenario: //p' "$work/console.log" | tr -d '\r' >"$work/board.txt"
  {
    cat "$here/scenario.txt"
    echo dump
  } | "$sim" "${sim_options[@]}" >"$work/model.out" || fail "flashkm-sim failed on the scenario"
  grep -v '^dump ' "$work/model.out" >"$work/model.txt"
  echo "flashkm-sim ${sim_options[*]}: each step on the board and on the model"
  awk -f "$here/compare.awk" "$here/scenario.txt" "$work/board.txt" "$work/model.txt" ||
    fail "the board and the model differ, or a step gave the wrong result"

  head -c 16M /dev/zero | tr '\0' '\377' >"$work/model.img"
  local dump pair
  read -ra dump < <(grep '^dump ' "$work/model.out")
  for pair in "${dump[@]:2}"; do
    put_word "$work/model.img" "0x${pair#*=}" "0x${pair%=*}"
  done
  if ! cmp -l "$work/flash.img" "$work/model.img" >"$work/flash.diff"; then
    head -20 "$work/flash.diff"
    fail "the board's flash image and the model's differ (byte offset, board, model, in octal)"
  fi
  echo "final images equal, ${dump[1]} words programmed"
}

# The words the scenario programs last, and nothing else: every other byte
# is erased after the chip erase.
check_flash() {
  head -c 16M /dev/zero | tr '\0' '\377' >"$work/expected.img"
  put_word "$work/expected.img" 0xc0de 0x40000
  put_word "$work/expected.img" 0xa55a 0x40002
  put_word "$work/expected.img" 0x0f0f 0xfffffe
  if ! cmp -l "$work/flash.img" "$work/expected.img" >"$work/flash.diff"; then
    head -20 "$work/flash.diff"
    fail "the flash image does not hold what /init programmed (byte offset, got, expected, in octal)"
  fi
  echo "flash image: 0x40000=c0de 0x40002=a55a 0xfffffe=0f0f, every other word erased"
}

build_kernel
build_module
build_init
pack_initramfs
make_flash
run_board
model_options
compare_runs
check_flash
echo "PASS"
