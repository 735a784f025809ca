#!/usr/bin/env bash
# compare.awk on a small scenario and hand-made runs: it passes equal runs
# with the expected results, and fails on every kind of difference.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/compare-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/scenario.txt" <<'EOF'
# a fixture
poke 0x10 0
load                    #= 0
#@ open                 #= 0
ioctl read 0x10         #= 0
ioctl 0xB802 0x00c0     #= 0
log                     #= "\nError programming at 0!\n"
ioctl chip_erase 0      #= 1 #qemu~ [01] -- a reason
unload
EOF

board_ok='load = 0
open = 0
ioctl read 0x10 = 0
ioctl 0xB802 0x00c0 = 0
log "flashkm: loading out-of-tree module taints kernel.\n\nError programming at 0!\n"
ioctl chip_erase 0 = 0
unload'
model_ok='load = 0
ioctl read 0x10 = 0
ioctl 0xB802 0x00c0 = 0
log "\nError programming at 0!\n"
ioctl chip_erase 0 = 1
unload'

failures=0
# name, expected status, board run, model run, a word the output must have
check() {
  printf '%s\n' "$3" >"$work/board.txt"
  printf '%s\n' "$4" >"$work/model.txt"
  local status=0
  awk -f "$here/compare.awk" "$work/scenario.txt" "$work/board.txt" "$work/model.txt" \
    >"$work/out.txt" || status=$?
  if [ $status -ne "$2" ] || ! grep -qF -- "$5" "$work/out.txt"; then
    echo "FAIL: $1 (status $status, expected $2; wanted \"$5\")"
    cat "$work/out.txt"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

check "equal runs, a named difference" 0 "$board_ok" "$model_ok" "why: a reason"
check "a result differs on both" 1 "${board_ok/read 0x10 = 0/read 0x10 = 1}" \
  "${model_ok/read 0x10 = 0/read 0x10 = 1}" 'step 3: the board gives "ioctl read 0x10 = 1"'
check "the board differs" 1 "${board_ok/0x00c0 = 0/0x00c0 = 1}" "$model_ok" \
  "step 4: the board and the model differ"
check "the model's log differs" 1 "$board_ok" "${model_ok/at 0/at 2}" \
  "step 5: the board and the model differ"
check "a board-only step differs" 1 "${board_ok/open = 0/open = -6}" "$model_ok" \
  'step 2: the board gives "open = -6"'
check "the named difference may be absent" 0 "${board_ok/erase 0 = 0/erase 0 = 1}" "$model_ok" \
  "why: a reason"
check "the board outside the named difference" 1 "${board_ok/erase 0 = 0/erase 0 = 2}" \
  "$model_ok" "step 6: the board gives \"ioctl chip_erase 0 = 2\", which the named"
check "the model must still give its result" 1 "$board_ok" "${model_ok/erase 0 = 1/erase 0 = 0}" \
  'step 6: the model gives "ioctl chip_erase 0 = 0", expected "ioctl chip_erase 0 = 1"'
check "the board stops early" 1 "$(head -3 <<<"$board_ok")" "$model_ok" "the board ran 3 steps of 7"
check "the model runs a step more" 1 "$board_ok" "$model_ok
ioctl read 0 = 65535" "the model ran 7 steps of 6"

sed -i 's/ -- a reason//' "$work/scenario.txt"
check "a difference without its reason" 1 "$board_ok" "$model_ok" \
  "step 6: a difference without its reason"

[ $failures -eq 0 ] || exit 1
echo PASS
