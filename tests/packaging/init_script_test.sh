#!/usr/bin/env bash
# The orvctl-monitor init script against orvd-sim, in a scratch root that
# the board component is installed into: start leaves one running monitor
# and its pid file, status answers 0, a second start starts no second
# monitor, link changes run the example action file, and stop ends the
# monitor and removes the pid file and its socket file. A pid file naming
# another process (another program, or orvctl with other arguments) is
# stale: stop leaves that process alone, start replaces the file. Two
# starts at once leave one monitor. A pid file that cannot be written
# leaves no monitor.
#   init_script_test.sh BUILD RUNNER ORVD_SIM
set -euo pipefail
build=$1 runner=$2 orvd_sim=$3

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

tmp=$(mktemp -d)
root=$tmp/root
orvd_pid=
others=()
cleanup() {
	[ ${#others[@]} -eq 0 ] || kill "${others[@]}" 2> /dev/null || true
	if [ -r "$root/var/run/orvctl-monitor.pid" ]; then
		kill "$(cat "$root/var/run/orvctl-monitor.pid")" 2> /dev/null || true
	fi
	[ -z "$orvd_pid" ] || kill "$orvd_pid" 2> /dev/null || true
	rm -rf "$tmp"
}
trap cleanup EXIT

DESTDIR=$root cmake --install "$build" --prefix /usr --component board > /dev/null
mkdir -p "$root/var/run/orvd" "$tmp/stub"

# The shipped defaults file, with every path moved into the scratch root,
# and a logger that writes where the test can read.
sed -e "s|^ORVCTL=/\(.*\)|ORVCTL=\"$runner${runner:+ }$root/\1\"|" \
	-e "s|=/etc/|=$root/etc/|" -e "s|=/var/|=$root/var/|" \
	"$root/etc/default/orvctl-monitor" > "$tmp/defaults"
grep -q "^ORVCTL=.*$root/usr/bin/orvctl\"$" "$tmp/defaults" || fail "ORVCTL not set in the defaults file"
echo "PATH=$tmp/stub:\$PATH" >> "$tmp/defaults"
cat > "$tmp/stub/logger" << STUB
#!/bin/sh
echo "\$*" >> "$tmp/syslog"
STUB
chmod +x "$tmp/stub/logger"
export ORVCTL_MONITOR_DEFAULTS=$tmp/defaults

# The monitor must not hold the steering pipe open: orvd-sim ends when
# the test closes it.
init() { "$root/etc/init.d/orvctl-monitor" "$@" 3>&- 4>&-; }
pidfile=$root/var/run/orvctl-monitor.pid

mkfifo "$tmp/steer"
$runner "$orvd_sim" -p "$root/var/run/orvd" -i wlan0 -q < "$tmp/steer" > "$tmp/orvd.out" &
orvd_pid=$!
exec 3> "$tmp/steer"
wait_for() { # FILE PATTERN
	for _ in $(seq 100); do
		grep -q "$2" "$1" 2> /dev/null && return 0
		sleep 0.1
	done
	return 1
}
steer() { # COMMAND; waits for its acknowledgement
	local before
	before=$(grep -c . "$tmp/orvd.out" || true)
	echo "$1" >&3
	for _ in $(seq 100); do
		[ "$(grep -c . "$tmp/orvd.out" || true)" -gt "$before" ] &&
			tail -n +$((before + 1)) "$tmp/orvd.out" | grep -q "^\(ok\|error\) ${1%% *}" && return 0
		sleep 0.1
	done
	return 1
}
wait_for "$tmp/orvd.out" '^ready$' || fail "orvd-sim did not start"
# The path of the Unix socket that process $1 has bound (the client's own
# socket file, named after the process that connected before going to the
# background).
bound_socket() {
	local fd inode
	for fd in /proc/"$1"/fd/*; do
		inode=$(readlink "$fd" 2> /dev/null) || continue
		[[ $inode == socket:* ]] || continue
		inode=${inode#socket:[}
		inode=${inode%]}
		awk -v i="$inode" '$7 == i && $8 != "" { print $8 }' /proc/net/unix
	done
}

init status > /dev/null && fail "status before start answers 0"

orvctl=("$root/usr/bin/orvctl")
[ -z "$runner" ] || orvctl=($runner "${orvctl[@]}")

# Stale pid files: they name a live process that is not the monitor (and
# that holds no pipe of the test open).
sleep 600 3>&- &
others+=($!)
# The same program as the monitor, with other arguments (a shell).
mkfifo "$tmp/shell-in"
HOME=$tmp "${orvctl[@]}" -p "$root/var/run/orvd" -i wlan0 < "$tmp/shell-in" > /dev/null 2>&1 3>&- &
others+=($!)
exec 4> "$tmp/shell-in"
for _ in $(seq 100); do
	steer clients
	[ "$(grep '^ok clients' "$tmp/orvd.out" | tail -n 1)" = "ok clients wlan0=1" ] && break
	sleep 0.1
done
for other in "${others[@]}"; do
	echo "$other" > "$pidfile"
	status=0
	init status > /dev/null || status=$?
	[ $status -eq 1 ] || fail "status with a pid file naming process $other: $status, not 1"
	out=$(init stop) || fail "stop with a pid file naming process $other: status $?"
	[ "$out" = "orvctl-monitor: not running" ] || fail "stop with a stale pid file said: $out"
	kill -0 "$other" 2> /dev/null || fail "stop signalled process $other, not the monitor"
	[ -e "$pidfile" ] && fail "stop left the stale pid file"
done
echo "${others[0]}" > "$pidfile"
init start || fail "start: status $?"
[ -s "$pidfile" ] || fail "no pid file after start"
pid=$(cat "$pidfile")
[ "$pid" != "${others[0]}" ] || fail "start took the stale pid file's process for the monitor"
kill -0 "$pid" 2> /dev/null || fail "no monitor process $pid after start"
kill -0 "${others[0]}" 2> /dev/null || fail "start signalled the stale pid file's process"
# The shell is no monitor: it goes before the monitors are counted.
exec 4>&-
wait "${others[1]}" || fail "the shell did not end cleanly"
others=("${others[0]}")
socket=$(bound_socket "$pid")
[[ $socket == /tmp/orv_ctrl_* ]] && [ -S "$socket" ] || fail "no socket file of monitor $pid: '$socket'"
init status || fail "status while running: $?"

init start || fail "second start: status $?"
[ "$(cat "$pidfile")" = "$pid" ] || fail "second start replaced the monitor"
steer clients
grep -q '^ok clients wlan0=1' "$tmp/orvd.out" || fail "not exactly one attached monitor: $(grep clients "$tmp/orvd.out")"

# The example action file logs link changes through logger.
"${orvctl[@]}" -p "$root/var/run/orvd" add_network > /dev/null
"${orvctl[@]}" -p "$root/var/run/orvd" set_network 0 ssid '"lab"' > /dev/null
"${orvctl[@]}" -p "$root/var/run/orvd" set_network 0 id_str '"bench"' > /dev/null
"${orvctl[@]}" -p "$root/var/run/orvd" select_network 0 > /dev/null
wait_for "$tmp/syslog" 'wlan0: link up, network 0 (bench)' || fail "no CONNECTED line logged"
steer link-down
wait_for "$tmp/syslog" 'wlan0: link down' || fail "no DISCONNECTED line logged"
grep -q -- '-t orvctl-monitor' "$tmp/syslog" || fail "logger not called with the tag"

init restart > /dev/null || fail "restart: status $?"
new_pid=$(cat "$pidfile")
[ "$new_pid" != "$pid" ] || fail "restart kept the old monitor"
kill -0 "$pid" 2> /dev/null && fail "restart left the old monitor $pid running"
pid=$new_pid
socket=$(bound_socket "$pid")

init stop || fail "stop: status $?"
kill -0 "$pid" 2> /dev/null && fail "monitor $pid still runs after stop"
[ -e "$pidfile" ] && fail "pid file left after stop"
[ -e "$socket" ] && fail "socket file $socket of monitor $pid left after stop"
status=0
init status > /dev/null || status=$?
[ $status -eq 3 ] || fail "status after stop: $status, not 3"
init stop > /dev/null || fail "stop when stopped: status $?"

# Two starts at once: one monitor, and both report it. The first ATTACH is
# answered late, so that the two surely overlap.
steer "delay 500"
init start > "$tmp/start1" 2>&1 &
first=$!
init start > "$tmp/start2" 2>&1 &
second=$!
wait "$first" || fail "first of two starts: status $?: $(cat "$tmp/start1")"
wait "$second" || fail "second of two starts: status $?: $(cat "$tmp/start2")"
steer clients
[ "$(grep '^ok clients' "$tmp/orvd.out" | tail -n 1)" = "ok clients wlan0=1" ] ||
	fail "two starts at once: not one attached monitor: $(grep clients "$tmp/orvd.out" | tail -n 1)"
grep -q 'already running' "$tmp/start1" "$tmp/start2" || fail "neither start found the other's monitor"
pid=$(cat "$pidfile")
init stop > /dev/null || fail "stop after two starts: status $?"
kill -0 "$pid" 2> /dev/null && fail "monitor $pid still runs after stop"
steer clients
[ "$(grep '^ok clients' "$tmp/orvd.out" | tail -n 1)" = "ok clients wlan0=0" ] ||
	fail "a monitor is left after two starts and a stop"
kill -0 "${others[0]}" 2> /dev/null || fail "process ${others[0]} of the stale pid file is gone"

# A pid file that cannot be written (every write to a file fails, as on a
# full file system): start fails and leaves no monitor behind.
status=0
out=$(
	trap '' XFSZ
	ulimit -f 0
	init start 2>&1
) || status=$?
[ $status -eq 1 ] || fail "start with a pid file that cannot be written: status $status, not 1: $out"
for _ in $(seq 100); do
	steer clients
	[ "$(grep '^ok clients' "$tmp/orvd.out" | tail -n 1)" = "ok clients wlan0=0" ] && break
	sleep 0.1
done
[ "$(grep '^ok clients' "$tmp/orvd.out" | tail -n 1)" = "ok clients wlan0=0" ] ||
	fail "a monitor without its pid file is left: $(grep clients "$tmp/orvd.out" | tail -n 1)"
status=0
init status > /dev/null || status=$?
[ $status -eq 3 ] || fail "status after a start without a pid file: $status, not 3"
[ -e "$pidfile" ] && fail "pid file left by a start that could not write it"

# Without the daemon, start fails and leaves nothing behind.
exec 3>&-
wait "$orvd_pid" || true
orvd_pid=
status=0
init start 2> /dev/null || status=$?
[ $status -eq 1 ] || fail "start without orvd: status $status, not 1"
[ -e "$pidfile" ] && fail "pid file left by a failed start"

[ $failures -eq 0 ] || exit 1
echo "init script: all checks passed"
