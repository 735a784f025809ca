#!/usr/bin/env bash
# norflash on the board: QEMU's SH4 board r2d with a Linux 6.1 kernel,
# flashkm.ko on QEMU's CFI flash, and a CF card on the IDE port holding an
# ext4 with the images and norflash's journal. norflash and the guest's
# /init (guest_init.cc) are static C++ programs on the SH4 runtime of
# sh4_runtime.sh. /init runs guest_steps.txt on the card; flash-steps then
# runs the same steps on a PC under flashkm-sim's device mode, with the
# chip set to what the board's CFI answers describe. The two runs must
# agree line by line, but for the differences named in guest_steps.txt,
# and the two flash images must be equal byte for byte.
#
# usage: r2d_guest.sh NORLOW_DIR BIN_DIR [WORK_DIR]
# BIN_DIR holds the native build's flashkm-sim, norflash, sizetag and
# flash-steps. WORK_DIR (emptied first) keeps everything for a look
# afterwards; without it a scratch folder is used.
# Caches: $KIT_KERNEL_CACHE or ~/.cache/orvkit/kernel-r2d-guest (the kernel),
# sh4_runtime.sh's (the runtime).
# Exit status 77 when a package it needs is missing, 1 then if
# KIT_KERNEL_TEST_REQUIRED is set.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage="usage: r2d_guest.sh NORLOW_DIR BIN_DIR [WORK_DIR]"
norlow=$(cd "${1:?$usage}" && pwd)
bin=$(cd "${2:?$usage}" && pwd)
work=${3:-}
source_dir=$(cd "$here/../.." && pwd)
cache=${KIT_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvkit/kernel-r2d-guest}
tarball=/usr/src/linux-source-6.1.tar.xz
cross=sh4-linux-gnu-
skip=77
[ -z "${KIT_KERNEL_TEST_REQUIRED:-}" ] || skip=1

fail() {
  echo "FAIL: $*"
  exit 1
}

for tool in flashkm-sim norflash sizetag flash-steps; do
  [ -x "$bin/$tool" ] || fail "no $tool in $bin"
done
for tool in ${cross}gcc qemu-system-sh4 g++ make bc bison flex mke2fs e2fsck debugfs; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit $skip; }
done
[ -f "$tarball" ] || { echo "missing $tarball (linux-source-6.1)"; exit $skip; }
plugin_include=$(${cross}gcc -print-file-name=plugin)/include
[ -f "$plugin_include/gcc-plugin.h" ] || { echo "missing the sh4 GCC plugin headers"; exit $skip; }
status=0
runtime=$("$here/sh4_runtime.sh") || status=$?
[ $status -ne 77 ] || exit $skip
[ $status -eq 0 ] || fail "the SH4 runtime did not build"

if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/flashkm-guest.XXXXXX")
  trap 'rm -rf "$work"' EXIT
else
  rm -rf "$work"
fi
mkdir -p "$work" "$cache"
work=$(cd "$work" && pwd)
kernel_configs=("$here/r2d.config" "$here/guest.config")
# shellcheck source=r2d_kernel.sh
. "$here/r2d_kernel.sh"

sh4_cxx() {
  "$runtime/bin/sh4-g++" -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Werror "$@" \
    2> >(grep -v 'note: disable pass' >&2)
}

build_programs() {
  local ft=$source_dir/flash_tool
  sh4_cxx -I"$ft" -I"$norlow" -I"$source_dir/common" -o "$work/norflash" "$ft"/*.cc
  sh4_cxx -o "$work/init" "$here/guest_init.cc" "$here/flash_steps.cc"
  echo "norflash and /init for SH4: $(stat -c %s "$work/norflash") and $(stat -c %s "$work/init") bytes"
}

# What the steps work on, on the card and beside the model alike: an older
# and a newer image (sizetag's format), data for the range after them and
# for the block edges, and the expected payloads.
make_files() {
  local d=$work/files
  mkdir -p "$d"
  head -c 200000 /dev/urandom >"$d/old.payload"
  head -c 150000 "$d/old.payload" >"$d/new.payload"
  head -c 90000 /dev/urandom >>"$d/new.payload"
  "$bin/sizetag" "$d/old.payload" "$d/old.img" >/dev/null
  "$bin/sizetag" "$d/new.payload" "$d/new.img" >/dev/null
  head -c 70000 /dev/urandom >"$d/after.bin"
  head -c 8 /dev/urandom >"$d/edge.bin"
  head -c 20000 /dev/urandom >"$d/boot.bin"
  head -c 300000 /dev/urandom >"$d/long.bin"
  cp -r "$d" "$work/model"
  # The card: 32 MiB of ext4, its journal on it.
  mke2fs -q -t ext4 -d "$d" "$work/card.img" 32M
}

pack_initramfs() {
  cat >"$work/initramfs.list" <<EOF
dir /dev 0755 0 0
nod /dev/console 0600 0 0 c 5 1
dir /tmp 1777 0 0
file /init $work/init 0755 0 0
file /norflash $work/norflash 0755 0 0
file /flashkm.ko $work/module/flashkm.ko 0644 0 0
file /steps $here/guest_steps.txt 0644 0 0
EOF
  local packer=$tree/usr/gen_init_cpio
  if [ ! -x "$packer" ]; then
    packer=$work/gen_init_cpio
    gcc -O2 -o "$packer" "$tree/usr/gen_init_cpio.c"
  fi
  "$packer" "$work/initramfs.list" >"$work/initramfs.cpio"
}

run_board() {
  head -c 16M /dev/zero | tr '\0' '\377' >"$work/flash.img"
  local status=0
  timeout 1800 qemu-system-sh4 -M r2d -nic none -display none -monitor none \
    -serial null -serial stdio -no-reboot \
    -kernel "$tree/arch/sh/boot/zImage" -initrd "$work/initramfs.cpio" \
    -append "panic=1 rdinit=/init" \
    -drive if=pflash,format=raw,file="$work/flash.img" \
    -drive if=ide,format=raw,file="$work/card.img" </dev/null | tr -d '\r' |
    tee "$work/console.log" | grep --line-buffered '^guest: \|^steps: >' || status=$?
  grep -q '^guest: steps done' "$work/console.log" || fail "the guest did not run the whole steps"
  grep -q '^reboot: Power down' "$work/console.log" || fail "the board did not power off"
  sed -n 's/^steps: //p' "$work/console.log" >"$work/board.txt"
}

run_model() {
  model_options
  sim_options+=(--current-kernel)
  echo "flashkm-sim ${sim_options[*]}: the same steps"
  (cd "$work/model" &&
    "$bin/flash-steps" "$here/guest_steps.txt" "$bin/norflash" \
      "$bin/flashkm-sim" "${sim_options[@]}" --image "$work/model.img" --log "$work/model.log" --) |
    sed -n 's/^steps: //p' >"$work/model.txt"
}

# Line by line, but for the lines that guest_steps.txt names as differing.
compare_runs() {
  if ! diff -u "$work/model.txt" "$work/board.txt" >"$work/runs.diff"; then
    cat "$work/runs.diff"
    fail "the board's steps and the model's differ (- model, + board)"
  fi
  echo "each of the $(grep -c '^> ' "$work/board.txt") steps alike on the board and on the model"
  if ! cmp -l "$work/flash.img" "$work/model.img" >"$work/flash.diff"; then
    head -20 "$work/flash.diff"
    fail "the board's flash image and the model's differ (byte offset, board, model, in octal)"
  fi
  echo "final flash images equal"
  # What the steps read into files on the card, against the same files
  # beside the model; the card unmounted cleanly, so its journal is empty.
  e2fsck -fn "$work/card.img" >"$work/e2fsck.log" 2>&1 ||
    { cat "$work/e2fsck.log"; fail "the card's ext4 is not clean"; }
  rm -rf "$work/card"
  mkdir "$work/card"
  debugfs -R "rdump / $work/card" "$work/card.img" >/dev/null 2>&1
  rm -rf "$work/card/lost+found"
  diff -r "$work/model" "$work/card" || fail "the files on the card and beside the model differ"
  echo "the $(find "$work/card" -type f | wc -l) files on the card equal those beside the model"
}

build_kernel
build_module
build_programs
make_files
pack_initramfs
run_board
run_model
compare_runs
echo "PASS"
