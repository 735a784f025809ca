#!/usr/bin/env bash
# norflash on the board: QEMU's SH4 board r2d with a Linux 6.1 kernel,
# flashkm.ko on QEMU's CFI flash, and a CF card on the IDE port holding an
# ext4 with the images and norflash's journal. norflash and the guest's
# /init (guest_init.cc) are static C++ programs on the SH4 runtime of
# sh4_runtime.sh. /init runs guest_steps.txt on the card; flash-steps then
# runs the same steps on a PC under flashkm-sim's device mode, with the
# chip set to what the board's CFI answers describe. The two runs must
# agree line by line, the two flash images must be equal byte for byte and
# the files the steps read equal. Then a few real cuts: QEMU killed in the
# middle of a write (guest_cut.txt), and the next boot (guest_restore.txt)
# held to the power-cut sweep's checks. /init also shows that this kernel
# takes bare ioctl number 2 on the node for itself, and an older module
# (the bare numbers alone) is loaded for a few steps, where norflash must
# refuse to write and still read.
#
# usage: r2d_guest.sh NORLOW_DIR BIN_DIR [WORK_DIR]
# BIN_DIR holds the native build's flashkm-sim, norflash, sizetag and
# flash-steps. WORK_DIR (emptied first) keeps everything for a look
# afterwards; without it a scratch folder is used.
# Caches: $KIT_KERNEL_CACHE or ~/.cache/orvkit/kernel-r2d (the kernel, shared
# with r2d_test.sh), sh4_runtime.sh's (the runtime).
# Exit status 77 when a package it needs is missing, 1 then if
# KIT_KERNEL_TEST_REQUIRED is set.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
usage="usage: r2d_guest.sh NORLOW_DIR BIN_DIR [WORK_DIR]"
norlow=$(cd "${1:?$usage}" && pwd)
bin=$(cd "${2:?$usage}" && pwd)
work=${3:-}
source_dir=$(cd "$here/../.." && pwd)
# shellcheck source=kernel_test_common.sh
. "$here/kernel_test_common.sh"
# shellcheck source-path=SCRIPTDIR source=r2d_kernel.sh
. "$here/r2d_kernel.sh"

for tool in flashkm-sim norflash sizetag flash-steps; do
  [ -x "$bin/$tool" ] || fail "no $tool in $bin"
done
require_packages mke2fs e2fsck debugfs
status=0
runtime=$("$here/sh4_runtime.sh") || status=$?
[ $status -ne 77 ] || exit $skip
[ $status -eq 0 ] || fail "the SH4 runtime did not build"

use_work "$work" flashkm-guest
work=$(cd "$work" && pwd)

# The native build's warnings (cmake/kit.cmake), as errors.
sh4_cxx() {
  "$runtime/bin/sh4-g++" -std=c++20 -O2 -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 \
    -Wno-missing-field-initializers -Werror "$@" \
    2> >(grep -v 'note: disable pass' >&2)
}

# The module as it was before the encoded numbers: the same source without
# the two lines that map them onto the bare ones, so that it answers them
# with 0, as device mode's --bare-only does.
build_older_module() {
  mkdir -p "$work/older"
  cp "$norlow/flash_ctl.h" "$norlow/Kbuild" "$work/older/"
  sed '/if (cmd >= FLASHKM_IOC(0) && cmd <= FLASHKM_IOC(FLASHKM_LAST))/,+1d' "$norlow/norlow.c" \
    >"$work/older/norlow.c"
  [ "$(diff "$norlow/norlow.c" "$work/older/norlow.c" | grep -c '^<')" = 2 ] ||
    fail "the older module's source is not norlow.c less its two lines for the encoded numbers"
  "${kmake[@]}" M="$work/older" modules >"$work/older.log" 2>&1 ||
    { grep -v 'note: disable pass' "$work/older.log"; fail "the older module did not build"; }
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
}

pack_initramfs() {
  cat >"$work/initramfs.list" <<EOF
dir /dev 0755 0 0
nod /dev/console 0600 0 0 c 5 1
dir /tmp 1777 0 0
file /init $work/init 0755 0 0
file /norflash $work/norflash 0755 0 0
file /flashkm.ko $work/module/flashkm.ko 0644 0 0
file /flashkm-older.ko $work/older/flashkm.ko 0644 0 0
file /steps $here/guest_steps.txt 0644 0 0
file /cut $here/guest_cut.txt 0644 0 0
file /restore $here/guest_restore.txt 0644 0 0
EOF
  pack_cpio "$work/initramfs.cpio"
}

# A fresh board: the flash erased, the card holding the files.
fresh_board() {
  head -c 16M /dev/zero | tr '\0' '\377' >"$work/flash.img"
  rm -f "$work/card.img"
  mke2fs -q -t ext4 -d "$work/files" "$work/card.img" 32M >/dev/null
}

# boot LOG STEPS [WHAT N]: the board runs the guest's file STEPS, its
# console into LOG; with WHAT, QEMU is killed at the N-th line "steps: WHAT"
# instead of waiting for the power-off. Fails if the board runs for half an
# hour.
boot() {
  local log=$work/$1 steps=$2 cut=${3:-} n=${4:-} pid polls=0 seen
  qemu-system-sh4 -M r2d -nic none -display none -monitor none \
    -serial null -serial file:"$log.raw" -no-reboot \
    -kernel "$tree/arch/sh/boot/zImage" -initrd "$work/initramfs.cpio" \
    -append "panic=1 rdinit=/init steps=$steps" \
    -drive if=pflash,format=raw,file="$work/flash.img" \
    -drive if=ide,format=raw,file="$work/card.img" </dev/null &
  pid=$!
  while kill -0 $pid 2>/dev/null; do
    if [ -n "$cut" ]; then
      seen=$(grep -c "^steps: $cut" "$log.raw" 2>/dev/null || :)
      if [ "${seen:-0}" -ge "$n" ]; then
        kill -KILL $pid
        break
      fi
    fi
    polls=$((polls + 1))
    [ $polls -lt 36000 ] || { kill -KILL $pid; fail "the board ran for half an hour"; }
    sleep 0.05
  done
  wait $pid 2>/dev/null || true
  tr -d '\r' <"$log.raw" >"$log"
  grep -q '^guest: C++ runtime up' "$log" || fail "the guest's /init did not start ($log)"
  if [ -z "$cut" ]; then
    grep -q '^guest: steps done' "$log" || fail "the guest did not run the whole steps ($log)"
    grep -q '^reboot: Power down' "$log" || fail "the board did not power off ($log)"
  fi
}

# On a kernel whose VFS took number 2, the module would have programmed a
# word with it and left the argument as it was.
run_board() {
  fresh_board
  boot console.log /steps
  local bare2
  bare2=$(grep -m1 '^guest: bare number 2 on the node: ' "$work/console.log") ||
    fail "/init did not try bare number 2"
  echo "$bare2"
  [ "$bare2" = "guest: bare number 2 on the node: 0 (done), argument 4096" ] ||
    fail "the kernel did not answer bare number 2 as FIGETBSZ with its block size"
  sed -n 's/^steps: //p' "$work/console.log" >"$work/board.txt"
}

run_model() {
  model_options
  echo "flashkm-sim ${sim_options[*]}: the same steps"
  (cd "$work/model" &&
    "$bin/flash-steps" "$here/guest_steps.txt" "$bin/norflash" \
      "$bin/flashkm-sim" "${sim_options[@]}" --image "$work/model.img" --log "$work/model.log" --) |
    sed -n 's/^steps: //p' >"$work/model.txt"
}

# norflash's refusal under the older module names the kernel it runs on:
# the guest's, and on the PC this machine's own.
check_releases() {
  local guest host line
  guest=$("${kmake[@]}" -s kernelrelease)
  host=$(uname -r)
  line="the kernel itself takes number 2 (FIGETBSZ)"
  grep -qF "on Linux $guest $line" "$work/board.txt" ||
    fail "no refusal on the board that names its kernel, Linux $guest"
  grep -qF "on Linux $host $line" "$work/model.txt" ||
    fail "no refusal beside the model that names this machine's kernel, Linux $host"
  echo "the older module's refusal names Linux $guest on the board and Linux $host on the PC"
  sed -i "s/on Linux [^ ]* $line/on Linux (its kernel) $line/" "$work/board.txt" "$work/model.txt"
}

# Line by line, the kernel releases aside.
compare_runs() {
  check_releases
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

# The lines that step N of the steps' output FILE gave.
step_result() {
  awk -v n="$1" '/^> / { i++; next } i == n' "$2"
}

# Real cuts: QEMU killed while norflash writes the newer image over the
# older one with data after it in the image's last block: after its first
# block, after its third, or once its journal of the words kept in a block
# is on the card. The next boot restores what the journal keeps, then the
# power-cut sweep's checks: the data beside is intact, the flash holds the
# old image, the new one or none that read-image takes, and the write run
# again completes.
run_cuts() {
  local cut=0 at out held
  for at in "progress 2" "progress 4" "seen 1"; do
    cut=$((cut + 1))
    fresh_board
    # shellcheck disable=SC2086
    boot "cut$cut.log" /cut $at
    if sed -n '/^steps: > watch/,$p' "$work/cut$cut.log" | grep -q '^steps: exit'; then
      fail "cut $cut came after the write ended"
    fi
    boot "restore$cut.log" /restore
    out=$work/restore$cut.txt
    sed -n 's/^steps: //p' "$work/restore$cut.log" >"$out"
    step_result 1 "$out" | grep -qx 'exit 0' || fail "cut $cut: recover failed: $(step_result 1 "$out")"
    case "$(step_result 2 "$out" | grep '^exit') $(step_result 3 "$out") $(step_result 4 "$out")" in
      "exit 0 same differ") held="the old image" ;;
      "exit 0 differ same") held="the new image" ;;
      "exit 1 "*) held="no image read-image takes ($(step_result 2 "$out" | sed -n 's/^err //p'))" ;;
      *) fail "cut $cut: the flash holds neither image, and read-image took it: $(step_result 2 "$out")" ;;
    esac
    [ "$(step_result 6 "$out")" = same ] || fail "cut $cut: the data beside the image changed"
    step_result 7 "$out" | grep -qx 'exit 0' || fail "cut $cut: the write again failed"
    step_result 8 "$out" | grep -qx 'exit 0' || fail "cut $cut: the image written again differs"
    [ "$(step_result 10 "$out")" = same ] || fail "cut $cut: the write again changed the data beside"
    echo "cut $cut, at the ${at% *} line ${at#* }: the next boot's recover: $(step_result 1 "$out" | sed -n 's/^err //p; s/^out //p' | paste -sd';')"
    echo "  the flash held $held; the data beside intact; written again to the end"
  done
}

build_kernel
build_module
build_older_module
build_programs
make_files
pack_initramfs
run_board
run_model
compare_runs
run_cuts
echo "PASS"
