#!/usr/bin/env bash
# Installs one component of a build into a scratch DESTDIR under /usr,
# checks the tree holds exactly what it should, and runs the installed
# programs from there (through RUNNER, such as qemu-arm, when given).
#   install_test.sh BUILD SOURCE COMPONENT RUNNER ORVD_SIM LIBDIR HAVE_NORFLASH HAVE_DEVICE_LIB
set -euo pipefail
build=$1 source=$2 component=$3 runner=$4 orvd_sim=$5 libdir=$6 have_norflash=$7 have_device=$8
read -r _ version < <(tr = ' ' < "$build/kit-package.env")

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
run() { $runner "$@"; }

tmp=$(mktemp -d)
orvd_pid=
cleanup() {
	[ -z "$orvd_pid" ] || kill "$orvd_pid" 2> /dev/null || true
	rm -rf "$tmp"
}
trap cleanup EXIT
root=$tmp/root
DESTDIR=$root cmake --install "$build" --prefix /usr --component "$component" > "$tmp/install.log"

man=usr/share/man
case $component in
host)
	expected=(usr/bin/orvctl usr/bin/orvpsk usr/bin/sizetag usr/bin/norflash-swu
		usr/bin/orvd-sim usr/bin/flashkm-sim usr/bin/norflash
		$man/man8/orvctl.8.gz $man/man1/orvpsk.1.gz $man/man1/sizetag.1.gz
		$man/man1/norflash-swu.1.gz
		$man/man1/orvd-sim.1.gz $man/man1/flashkm-sim.1.gz $man/man8/norflash.8.gz
		$man/man4/flashkm.4.gz $man/man4/flash_ctl.4.gz
		usr/share/bash-completion/completions/orvctl
		usr/share/lua/5.3/swupdate_handlers.lua usr/share/orvkit/swupdate/README
		usr/share/orvkit/flashkm/norlow.c usr/share/orvkit/flashkm/flash_ctl.h
		usr/share/orvkit/flashkm/Kbuild usr/share/orvkit/flashkm/README.md)
	;;
board)
	expected=(usr/bin/orvctl usr/bin/orvpsk
		etc/init.d/orvctl-monitor etc/default/orvctl-monitor etc/orvctl/action
		$man/man8/orvctl.8.gz $man/man1/orvpsk.1.gz $man/man8/norflash.8.gz
		$man/man8/orvctl-monitor.8.gz $man/man4/flashkm.4.gz $man/man4/flash_ctl.4.gz
		usr/share/lua/5.3/swupdate_handlers.lua usr/share/orvkit/swupdate/README)
	[ "$have_norflash" = 0 ] || expected+=(usr/bin/norflash)
	;;
*)
	echo "unknown component $component"
	exit 2
	;;
esac

# Exactly the expected files: no module object, no DKMS or modprobe file.
actual=$(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
if [ "$component" = host ] && [ "$have_device" = 1 ]; then
	lib=$(grep -E "^usr/$libdir/orvkit/[^/]+\.so$" <<< "$actual" || true)
	[ -n "$lib" ] || fail "no device-mode library in usr/$libdir/orvkit"
	actual=$(grep -vxF "$lib" <<< "$actual" || true)
fi
want=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$actual" != "$want" ]; then
	fail "installed files differ from the expected list:"
	diff <(echo "$want") <(echo "$actual") || true
fi

for f in "$root"/usr/bin/*; do
	[ -x "$f" ] || fail "${f#$root/} is not executable"
	name=${f##*/}
	compgen -G "$root/$man/man[18]/$name.[18].gz" > /dev/null || fail "no manual page for $name"
done
for f in "$root"/$man/man*/*.gz; do
	gzip -t "$f" 2> /dev/null || fail "${f#$root/} is not a gzip file"
done
[ "$(readlink "$root/$man/man4/flash_ctl.4.gz")" = flashkm.4.gz ] ||
	fail "flash_ctl.4.gz does not link to flashkm.4.gz"

if [ "$component" = host ]; then
	for f in norlow.c flash_ctl.h Kbuild README.md; do
		cmp -s "$source/norlow/$f" "$root/usr/share/orvkit/flashkm/$f" ||
			fail "installed $f differs from the source"
	done
fi

if [ "$component" = board ]; then
	for f in etc/init.d/orvctl-monitor etc/orvctl/action; do
		[ -x "$root/$f" ] || fail "$f is not executable"
	done
	[ ! -x "$root/etc/default/orvctl-monitor" ] || fail "the defaults file is executable"
	grep -q '@KIT_' "$root/etc/init.d/orvctl-monitor" "$root/etc/default/orvctl-monitor" &&
		fail "unreplaced @ settings in the init files"
	for line in ORVCTL=/usr/bin/orvctl ACTION=/etc/orvctl/action \
		PIDFILE=/var/run/orvctl-monitor.pid SOCKET_DIR=/var/run/orvd; do
		grep -qx "$line" "$root/etc/default/orvctl-monitor" || fail "defaults file lacks $line"
	done
	grep -qx 'DEFAULTS=${ORVCTL_MONITOR_DEFAULTS:-/etc/default/orvctl-monitor}' \
		"$root/etc/init.d/orvctl-monitor" || fail "init script does not read /etc/default/orvctl-monitor"
fi
cmp -s "$source/packaging/swupdate/swupdate_handlers.lua" \
	"$root/usr/share/lua/5.3/swupdate_handlers.lua" ||
	fail "installed SWUpdate handler differs from the source"
grep -q 'swupdate -k /etc/swupdate/public.pem' "$root/usr/share/orvkit/swupdate/README" ||
	fail "the handler's note does not say how to start SWUpdate with the certificate"

# The installed programs at work.
bin=$root/usr/bin
out=$(run "$bin/orvpsk" IEEE password)
grep -qx $'\tpsk=f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e' <<< "$out" ||
	fail "installed orvpsk: $out"

out=$(run "$bin/orvctl" -v)
grep -q "^orvctl v$version " <<< "$out" || fail "installed orvctl -v: $out"

mkdir "$tmp/run"
mkfifo "$tmp/steer"
if [ "$component" = host ]; then
	daemon=("$bin/orvd-sim")
else
	daemon=($runner "$orvd_sim")
fi
"${daemon[@]}" -p "$tmp/run" -i wlan0 -q < "$tmp/steer" > "$tmp/orvd.out" &
orvd_pid=$!
exec 3> "$tmp/steer"
started=no
for _ in $(seq 100); do
	grep -q '^ready$' "$tmp/orvd.out" && started=yes && break
	sleep 0.1
done
[ $started = yes ] || fail "installed orvd-sim did not start"
out=$(run "$bin/orvctl" -p "$tmp/run" -i wlan0 ping)
[ "$out" = PONG ] || fail "installed orvctl ping: $out"
exec 3>&-
wait "$orvd_pid" || fail "orvd-sim ended with status $?"
orvd_pid=

if [ "$component" = host ]; then
	head -c 300 /dev/urandom > "$tmp/payload"
	(cd "$tmp" && "$bin/sizetag" payload > /dev/null) || fail "installed sizetag failed"
	[ "$(od -A n -t x1 -N 4 "$tmp/nor_data.in" | tr -d ' ')" = 2c010000 ] ||
		fail "installed sizetag: wrong prefix"
	cmp -s <(tail -c +5 "$tmp/nor_data.in") "$tmp/payload" || fail "installed sizetag: wrong payload"

	# norflash-swu refuses a file that is no sizetag image before it needs a key.
	out=$("$bin/norflash-swu" -k "$tmp/none.key" -c "$tmp/none.pem" -r 1.0 -o "$tmp/out.swu" \
		"$tmp/payload" 2>&1) && fail "installed norflash-swu took a file that is no image"
	grep -q 'not a sizetag image' <<< "$out" || fail "installed norflash-swu: $out"

	out=$(printf 'load\nioctl 5 0\n' | "$bin/flashkm-sim" --size 1M)
	grep -qx 'ioctl 5 0 = 1048576' <<< "$out" || fail "installed flashkm-sim: $out"

	# The device mode finds its library from the installed flashkm-sim, and
	# the installed norflash on PATH, as flashkm-sim's own examples run it.
	if [ "$have_device" = 1 ] && [ "$have_norflash" = 1 ]; then
		out=$(PATH=$bin:$PATH flashkm-sim --size 1M --image "$tmp/chip" -- norflash info 2>&1) ||
			fail "installed flashkm-sim device mode: $out"
		grep -q 1048576 <<< "$out" || fail "norflash info under the installed flashkm-sim: $out"
		[ "$(stat -c %s "$tmp/chip" 2> /dev/null)" = 1048576 ] || fail "no 1 MiB chip file"
	fi
fi

if [ "$component" = board ] && [ "$have_norflash" = 1 ]; then
	run "$bin/norflash" -h > /dev/null || fail "installed norflash -h"
fi

[ $failures -eq 0 ] || exit 1
echo "install of $component: all checks passed"
