#!/usr/bin/env bash
# Debian's SWUpdate, the real agent, installs bundles built by norflash-swu
# through the norflash handler of this tree (on LUA_PATH), with norflash on
# the chip model of flashkm-sim's device mode: a norflash on the agent's
# PATH that runs the real one under flashkm-sim. Each agent gets its own
# TMPDIR, which also holds its IPC sockets, so runs never meet.
#   swupdate_test.sh SOURCE BIN_DIR
set -uo pipefail
source=$1 bin=$2

for tool in swupdate swupdate-client swupdate-progress openssl python3 flock pgrep; do
	command -v $tool > /dev/null || { echo "$tool not found (scripts/setup installs it)"; exit 1; }
done
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The agent's notifier socket is one per machine: an agent that binds it
# also hears another agent's notes, and one that hears another's success
# takes its own install for done and ends while its handler still writes.
# So one run of this test at a time on the machine (another build's waits).
exec 9> /tmp/orvkit-swupdate-test.lock
flock -w 600 9 || { echo "another run of this test held the agents' lock for 10 minutes"; exit 1; }
tmp=$(mktemp -d)
pids=()
cleanup() {
	for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
	wait
	[ -n "${KEEP_TMP:-}" ] && echo "kept $tmp" || rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp" || exit 1

chip=$tmp/chip.bin
stats=$tmp/stats
mkdir path agent www
cat > path/norflash << EOF
#!/bin/sh
exec "$bin/flashkm-sim" \$SIM_OPTIONS --image "$chip" --stats "$stats" -- "$bin/norflash" -j "$chip.journal" "\$@"
EOF
chmod +x path/norflash

for name in signer other; do
	openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$name" \
		-keyout $name.key -out $name.pem 2> /dev/null || { echo "openssl req failed"; exit 1; }
done
head -c 1M /dev/urandom > "$chip"

# image NAME BYTES: a sizetag image of random bytes.
image() {
	head -c "$2" /dev/urandom > "$1.payload"
	"$bin/sizetag" "$1.payload" "$1.bin" > /dev/null || fail "sizetag $1"
}
# bundle OUTPUT IMAGE [OPTIONS...]: signed by signer for revision 1.0 unless told otherwise.
bundle() {
	local out=$1 img=$2
	shift 2
	[ $# -gt 0 ] || set -- -k signer.key -c signer.pem -r 1.0
	"$bin/norflash-swu" "$@" -o "$out" "$img" > /dev/null || fail "norflash-swu $out"
}
agent_env=(env PATH="$tmp/path:$PATH" LUA_PATH="$source/packaging/swupdate/?.lua;;" TMPDIR="$tmp/agent")
# agent_run LOG ARGS...: the agent run once with ARGS; its status. On a
# loaded machine the agent now and then fails to open or parse the
# sw-description or its signature that it has just extracted itself, before
# it has looked at the bundle at all; and its notifier socket is one per
# machine, so an agent of another test run (another build's) makes it stop
# at once. Under load it also now and then reports success ("[endupdate]")
# from a status it read before its installer had started or ended (whose own
# "SWUPDATE successful" never comes), and exits, even while the handler's
# norflash still runs, or with a bundle it goes on to refuse. Such a run
# says nothing of the bundle or the handler, so it is noted and tried again
# (at most three times); after an early success, once that norflash has
# ended and the agent's leftovers are gone.
agent_run() {
	local log=$1 try status
	shift
	for try in 1 2 3; do
		rm -f "$stats"
		"${agent_env[@]}" swupdate "$@" > "$log" 2>&1
		status=$?
		if grep -q '\[endupdate\] : SWUpdate was successful' "$log" &&
			! grep -q 'SWUPDATE successful' "$log"; then
			echo "note: $log: the agent reported success before its installer did (try $try; its log is $log.$try)"
			cp "$log" "$log.$try"
			for _ in $(seq 1200); do
				pgrep -f -- "--image $chip " > /dev/null || break
				sleep 0.1
			done
			find agent -mindepth 1 -maxdepth 1 ! -name sockinstctrl ! -name swupdateprog \
				-exec rm -rf {} +
			continue
		fi
		grep -q -e 'ERROR : .*/sw-description\(\.sig\)\? cannot be \(opened\|parsed\)' \
			-e '^Error binding notifier socket: Address already in use' "$log" || return $status
		echo "note: $log: the agent stopped before it read the bundle (try $try): $(grep -m1 -e 'cannot be \(opened\|parsed\)' -e 'notifier socket' "$log")"
		sleep 1
	done
	return $status
}
# agent_install LOG BUNDLE: one bundle through `swupdate -i`; its status.
agent_install() {
	agent_run "$1" -v -k signer.pem -H orvboard:1.0 -i "$2"
}
# agent_ok LOG STATUS: the agent installed the bundle. Debian's SWUpdate
# 2022.12 now and then ends with status 1 after an installation it logged
# as successful (a race at its exit, without a message; a few runs in 20
# on a loaded machine). Such a run counts only when its log shows the
# handler's 0 (at the verbose level; a default run's log has no such line),
# the agent's success and not one error; it is reported.
agent_ok() {
	[ "$2" = 0 ] && return 0
	[ "$2" = 1 ] || return 1
	if grep -q '^\[TRACE\]' "$1"; then
		grep -q '\[Lua handler\] returned: 0' "$1" && grep -q 'SWUpdate was successful' "$1" || return 1
	else
		grep -q 'SWUPDATE successful !' "$1" || return 1
	fi
	! grep -q '^\[ERROR\]' "$1" || return 1
	echo "note: $1: the agent ended with status 1 after a successful installation"
}
# holds IMAGE BEFORE: the chip starts with IMAGE and keeps BEFORE's bytes after it.
holds() {
	local n
	n=$(stat -c %s "$1")
	cmp -s -n "$n" "$chip" "$1" || { echo "the flash does not hold $1"; return 1; }
	cmp -s <(tail -c +$((n + 1)) "$chip") <(tail -c +$((n + 1)) "$2") ||
		{ echo "data after $1 changed"; return 1; }
}
# counter NAME: erase or program calls of the last norflash run, both numberings.
counter() { awk -v name="$1" '$1 == name { print $3 + $5 }' "$stats"; }

# A signed bundle goes in; data after the image stays.
image a 300000
bundle a.swu a.bin
cp "$chip" before.bin
agent_install a.log a.swu
agent_ok a.log $? || fail "installing a.swu: $(grep ERROR a.log | head -5)"
out=$(holds a.bin before.bin) || fail "after installing a.swu: $out"
grep -q 'External Lua handler(s) found and loaded' a.log || fail "the agent did not load the handler"
grep -q 'wrote 300004 bytes' a.log || fail "norflash's summary is not in the agent's log"

# The same bundle again: norflash erases and programs nothing.
agent_install a2.log a.swu
agent_ok a2.log $? || fail "installing a.swu again: $(grep ERROR a2.log | head -5)"
[ -f "$stats" ] || fail "norflash did not run for the second install"
[ "$(counter erase)" = 0 ] && [ "$(counter program)" = 0 ] ||
	fail "the second install erased $(counter erase) and programmed $(counter program) times"
out=$(holds a.bin before.bin) || fail "after the second install: $out"

# Refused before anything reaches the flash: the flash is unchanged and
# norflash never ran.
image b 200000
bundle b.swu b.bin
# flip FROM TO OFFSET_OF [RESUM]: TO is FROM with one byte flipped inside
# the bytes that the python expression OFFSET_OF finds in it (data: the
# bundle); with RESUM, sw-description's archive checksum is made right again,
# as someone who changed it on purpose would.
flip() {
	python3 - "$@" << 'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
at = eval(sys.argv[3])
assert at > 0
data[at] ^= 0x01
if len(sys.argv) > 4:
    namesize = int(data[94:102], 16)
    start = (110 + namesize + 3) & ~3
    size = int(data[54:62], 16)
    data[102:110] = b"%08X" % (sum(data[start:start + size]) & 0xffffffff)
open(sys.argv[2], "wb").write(data)
EOF
}
flip b.swu image-flipped.swu "data.find(open('b.payload', 'rb').read()[5000:5064]) + 7"
flip b.swu description-flipped.swu "data.find(b'version = ') + 11"
flip b.swu description-changed.swu "data.find(b'version = ') + 11" resum
bundle other-key.swu b.bin -k other.key -c other.pem -r 1.0
bundle other-revision.swu b.bin -k signer.key -c signer.pem -r 2.0 -r 1.0.1
cp "$chip" before.bin
# Each with the agent's reason for refusing it.
for entry in "image-flipped|HASH mismatch" "description-flipped|Checksum WRONG" \
	"description-changed|Signature verification failed" "other-key|signatures failed" \
	"other-revision|SW not compatible with hardware"; do
	refused=${entry%%|*} reason=${entry#*|}
	agent_install $refused.log $refused.swu && fail "$refused.swu was installed"
	cmp -s "$chip" before.bin || fail "$refused.swu changed the flash"
	[ -f "$stats" ] && fail "$refused.swu reached norflash"
	grep -q "ERROR.*$reason" $refused.log ||
		fail "$refused.swu not refused for \"$reason\": $(grep ERROR $refused.log | head -3)"
done

# A block that never finishes its erase: the install fails, and so does the agent.
SIM_OPTIONS="--stuck 0x20000" agent_install stuck.log b.swu
status=$?
[ $status -ne 0 ] || fail "the install with a stuck block ended with status 0"
grep -q 'norflash handler: norflash failed with status' stuck.log ||
	fail "the handler did not report norflash's failure: $(grep ERROR stuck.log | head -5)"
grep -q 'ERROR.*norflash:' stuck.log || fail "norflash's own message is not in the agent's log"
"$bin/flashkm-sim" --image "$chip" -- "$bin/norflash" -j "$chip.journal" verify-image b.bin > /dev/null 2>&1 &&
	fail "the flash holds b.bin after a failed install"

# A flash that another norflash holds (flock on the image file is the
# node's lock under flashkm-sim): the install waits for it, and goes in once
# it is free; held past the handler's time-out, the install fails with a
# word of why and the flash is unchanged.
image f 90000
bundle f.swu f.bin
mkfifo hold
# hold_flash: the lock is held once it returns, until fd 5 is closed (which
# no other process may hold open).
hold_flash() {
	flock -x "$chip" -c "read -r _ < $tmp/hold" &
	exec 5> hold
}
# norflash_waits: a norflash of the agent (on this test's chip) waits for the lock.
norflash_waits() {
	local p
	for p in $(pgrep -f -- "$bin/norflash -j $chip.journal .*--wait .*write-image"); do
		grep -q lock 2> /dev/null < "/proc/$p/wchan" && return 0
	done
	return 1
}
cp "$chip" before.bin
hold_flash
NORFLASH_HANDLER_WAIT=60 agent_install busy.log f.swu 5>&- &
agent=$!
waited=no
for _ in $(seq 300); do
	norflash_waits && waited=yes && break
	sleep 0.1
done
[ $waited = yes ] || fail "no norflash of the agent waited for the flash: $(grep ERROR busy.log | head -3)"
exec 5>&-
wait $agent
agent_ok busy.log $? || fail "installing f.swu once the flash was free: $(grep ERROR busy.log | head -5)"
out=$(holds f.bin before.bin) || fail "after the install that waited: $out"

cp "$chip" before.bin
hold_flash
NORFLASH_HANDLER_WAIT=2 agent_install held.log b.swu 5>&- && fail "an install onto a flash held throughout ended with status 0"
exec 5>&-
wait
grep -q 'ERROR.*still in use by another norflash after 2 seconds' held.log ||
	fail "no word of the busy flash: $(grep ERROR held.log | head -3)"
cmp -s "$chip" before.bin || fail "the install that gave up changed the flash"

# At the agent's default log level norflash's summary is in the log too.
image g 60000
bundle g.swu g.bin
agent_run default-level.log -k signer.pem -H orvboard:1.0 -i g.swu
agent_ok default-level.log $? || fail "installing g.swu: $(grep ERROR default-level.log | head -5)"
grep -q 'wrote 60004 bytes' default-level.log ||
	fail "norflash's summary is not in the log of a default run: $(cat default-level.log)"

# The node named in the bundle is the one norflash opens.
image e 70000
bundle e.swu e.bin -k signer.key -c signer.pem -r 1.0 -d /dev/flash_b
cp "$chip" before.bin
SIM_OPTIONS="--node /dev/flash_b" agent_install node.log e.swu
agent_ok node.log $? || fail "installing onto /dev/flash_b: $(grep ERROR node.log | head -3)"
out=$(holds e.bin before.bin) || fail "after installing onto /dev/flash_b: $out"

# No norflash on the agent's PATH: the install fails and says why.
mkdir bare
for tool in mktemp mkfifo cat setsid sleep sed grep; do ln -s "$(command -v $tool)" bare/; done
cp "$chip" before.bin
env PATH="$tmp/bare" LUA_PATH="$source/packaging/swupdate/?.lua;;" TMPDIR="$tmp/agent" \
	"$(command -v swupdate)" -v -k signer.pem -H orvboard:1.0 -i a.swu > no-norflash.log 2>&1 &&
	fail "an install without norflash on PATH ended with status 0"
grep -q 'norflash not found on PATH' no-norflash.log ||
	fail "no word of the missing norflash: $(grep ERROR no-norflash.log | head -3)"
cmp -s "$chip" before.bin || fail "the flash changed without norflash"

# The agent as a daemon, the bundle sent by swupdate-client, and
# swupdate-progress following the installation.
image c 400000
bundle c.swu c.bin
cp "$chip" before.bin
"${agent_env[@]}" swupdate -v -k signer.pem -H orvboard:1.0 > daemon.log 2>&1 &
pids+=($!)
# connected SOCKET: how many sockets are bound to SOCKET (the listener and
# one per accepted connection).
connected() { grep -c " $1\$" /proc/net/unix; }
for _ in $(seq 100); do
	[ -S agent/sockinstctrl ] && [ -S agent/swupdateprog ] && break
	sleep 0.1
done
[ -S agent/sockinstctrl ] || fail "the daemon made no control socket: $(tail -3 daemon.log)"
TMPDIR=$tmp/agent swupdate-progress -w > progress.log 2>&1 &
pids+=($!)
for _ in $(seq 100); do
	[ "$(connected "$tmp/agent/swupdateprog")" -ge 2 ] && break
	sleep 0.1
done
TMPDIR=$tmp/agent swupdate-client -v c.swu > client.log 2>&1 || fail "swupdate-client: status $?"
grep -q 'SWUPDATE successful' client.log || fail "the client saw no success: $(tail -3 client.log)"
for _ in $(seq 100); do
	grep -q 'SWUpdate was successful' progress.log && break
	sleep 0.1
done
percents=$(tr '\r' '\n' < progress.log | sed -n 's/.*\] 1 of 1 *\([0-9]*\)% (c\.bin).*/\1/p')
python3 - "$percents" << 'EOF' || fail "progress of c.bin: $(echo $percents)"
import sys
p = [int(x) for x in sys.argv[1].split()]
assert p, "no progress seen"
assert p == sorted(p), "it fell back"
assert p[-1] == 100, "it ended below 100"
assert any(0 < x < 100 for x in p), "nothing between 0 and 100"
EOF
out=$(holds c.bin before.bin) || fail "after the daemon's install: $out"
kill "${pids[@]}" 2> /dev/null
wait
pids=()

# The bundle fetched over HTTP from a server on 127.0.0.1.
image d 250001
bundle www/d.swu d.bin
cp "$chip" before.bin
python3 -u -m http.server 0 --bind 127.0.0.1 --directory www > http.log 2>&1 &
pids+=($!)
port=
for _ in $(seq 100); do
	port=$(sed -n 's/^Serving HTTP on 127.0.0.1 port \([0-9]*\).*/\1/p' http.log)
	[ -n "$port" ] && break
	sleep 0.1
done
[ -n "$port" ] || fail "the HTTP server did not start: $(cat http.log)"
rm -f "$stats"
agent_run http-agent.log -v -k signer.pem -H orvboard:1.0 -d "-u http://127.0.0.1:$port/d.swu"
agent_ok http-agent.log $? || fail "the install over HTTP: $(grep ERROR http-agent.log | head -5)"
grep -q '"GET /d.swu HTTP/1.1" 200' http.log || fail "the agent did not fetch d.swu: $(cat http.log)"
out=$(holds d.bin before.bin) || fail "after the install over HTTP: $out"

# Neither the handler's work folders nor the agent's copies stay behind.
left=$(ls -A agent | grep -vx -e sockinstctrl -e swupdateprog)
[ -z "$left" ] || fail "left in the agent's TMPDIR: $left"

[ $failures -eq 0 ] || exit 1
echo "SWUpdate with the norflash handler: all checks passed"
