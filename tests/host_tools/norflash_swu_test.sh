#!/usr/bin/env bash
# norflash-swu as a process: the bundle it writes, read back by an archive
# reader of the test's own and checked with openssl; every refusal comes
# before OUTPUT changes, and no temporary file is left behind.
# (Whether SWUpdate itself takes the bundle is tests/packaging/swupdate_test.sh.)
#   norflash_swu_test.sh NORFLASH_SWU SIZETAG
set -uo pipefail
swu=$1 sizetag=$2

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1

for name in signer other; do
	openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$name" \
		-keyout $name.key -out $name.pem 2> /dev/null || { echo "openssl req failed"; exit 1; }
done
head -c 200001 /dev/urandom > payload.bin
"$sizetag" payload.bin image.bin > /dev/null || { echo "sizetag failed"; exit 1; }

# Lists a newc-with-CRC archive ("name size" per entry, the trailer too) and
# extracts its files into DIR; fails on a wrong magic, a checksum that is
# not the byte sum, or anything after the trailer (see swu_cpio.h).
read_archive() {
	python3 - "$1" "$2" << 'EOF'
import os, sys
data = open(sys.argv[1], "rb").read()
out = sys.argv[2]
os.makedirs(out, exist_ok=True)
pos = 0
while True:
    head = data[pos:pos + 110]
    if head[:6] != b"070702":
        sys.exit("bad magic at %d" % pos)
    f = [int(head[6 + 8 * i:14 + 8 * i], 16) for i in range(13)]
    size, namesize, check = f[6], f[11], f[12]
    name = data[pos + 110:pos + 110 + namesize - 1].decode()
    pos = (pos + 110 + namesize + 3) & ~3
    body = data[pos:pos + size]
    if len(body) != size:
        sys.exit("%s: truncated" % name)
    if sum(body) & 0xffffffff != check:
        sys.exit("%s: checksum %08x is not the byte sum" % (name, check))
    print(name, size)
    if name == "TRAILER!!!":
        break
    open(os.path.join(out, name), "wb").write(body)
    pos = (pos + size + 3) & ~3
if len(data) != pos:
    sys.exit("%d bytes after the trailer" % (len(data) - pos))
EOF
}

# A good bundle.
echo old > bundle.swu
out=$("$swu" -k signer.key -c signer.pem -r 1.0 -r '1.1 "b"' -v 2.4 -d /dev/flash_x \
	-o bundle.swu image.bin 2>&1) || fail "a good bundle was refused: $out"
[ "$out" = 'bundle.swu: image.bin (200005 bytes) for hardware revisions 1.0, 1.1 "b", version 2.4, onto /dev/flash_x' ] ||
	fail "summary line: $out"
listing=$(read_archive bundle.swu x) || fail "archive: $listing"
[ "$listing" = "sw-description $(stat -c %s x/sw-description)
sw-description.sig $(stat -c %s x/sw-description.sig)
image.bin 200005
TRAILER!!! 0" ] || fail "archive entries: $listing"
cmp -s x/image.bin image.bin || fail "the image in the archive differs from the input"
sha=$(sha256sum image.bin | cut -d' ' -f1)
for line in 'version = "2.4";' 'hardware-compatibility: [ "1.0", "1.1 \"b\"" ];' \
	'filename = "image.bin";' 'type = "norflash";' "sha256 = \"$sha\";" 'device = "/dev/flash_x";'; do
	grep -qF "$line" x/sw-description || fail "sw-description lacks $line"
done
openssl cms -verify -binary -inform DER -in x/sw-description.sig -content x/sw-description \
	-CAfile signer.pem -purpose any -out /dev/null 2> cms.err || fail "signature: $(cat cms.err)"
openssl cms -verify -binary -inform DER -in x/sw-description.sig -content x/sw-description \
	-CAfile other.pem -purpose any -out /dev/null 2> /dev/null && fail "signature accepted by another certificate"
echo tampered >> x/sw-description
openssl cms -verify -binary -inform DER -in x/sw-description.sig -content x/sw-description \
	-CAfile signer.pem -purpose any -out /dev/null 2> /dev/null && fail "signature of a changed sw-description verified"
openssl cms -cmsout -print -inform DER -in x/sw-description.sig > cms.txt
grep -q 'eContent: <ABSENT>' cms.txt || fail "the signature is not detached"
grep -q 'SMIMECapabilities' cms.txt && fail "the signature carries S/MIME capabilities"
[ "$(ls)" = "$(printf '%s\n' bundle.swu cms.err cms.txt image.bin other.key other.pem payload.bin signer.key signer.pem x)" ] ||
	fail "files beside the bundle: $(ls | tr '\n' ' ')"

# Refusals: status, a word of the message, and the arguments. Each must
# leave the existing output as it was and no file beside it.
python3 -c 'import sys; sys.stdout.buffer.write((10).to_bytes(4, "little") + b"x" * 11)' > long.bin
python3 -c 'import sys; sys.stdout.buffer.write((12).to_bytes(4, "little") + b"x" * 11)' > short.bin
printf 'abc' > tiny.bin
# A sparse file whose prefix is right but whose size no archive entry holds.
printf '\377\377\377\377' > big.bin && truncate -s 4294967299 big.bin
mkdir folder.bin
cases=(
	"1|not a sizetag image|-k signer.key -c signer.pem -r 1.0 long.bin"
	"1|not a sizetag image|-k signer.key -c signer.pem -r 1.0 short.bin"
	"1|shorter than the 4-byte|-k signer.key -c signer.pem -r 1.0 tiny.bin"
	"1|too large for a bundle|-k signer.key -c signer.pem -r 1.0 big.bin"
	"1|not an ordinary file|-k signer.key -c signer.pem -r 1.0 folder.bin"
	"1|No such file|-k signer.key -c signer.pem -r 1.0 missing.bin"
	"1|is not the private key of the certificate|-k other.key -c signer.pem -r 1.0 image.bin"
	"1|no PEM private key|-k missing.key -c signer.pem -r 1.0 image.bin"
	"1|no PEM certificate|-k signer.key -c signer.key -r 1.0 image.bin"
	"1|hardware revision|-k signer.key -c signer.pem -r $'1\n2' image.bin"
	"1|artifact's name|-k signer.key -c signer.pem -r 1.0 sw-description"
	"2|usage|-k signer.key -c signer.pem image.bin"
	"2|usage|-k signer.key -c signer.pem -r 1.0 image.bin image.bin"
)
printf 'x' > sw-description
for entry in "${cases[@]}"; do
	IFS='|' read -r want_status want_text args <<< "$entry"
	eval "set -- $args"
	echo old > refused.swu
	before=$(ls)
	out=$("$swu" "$@" -o refused.swu 2>&1)
	status=$?
	[ $status = "$want_status" ] || fail "$args: status $status, not $want_status: $out"
	grep -qF -- "$want_text" <<< "$out" || fail "$args: no \"$want_text\" in: $out"
	[ "$(cat refused.swu)" = old ] || fail "$args: the existing output changed"
	[ "$(ls)" = "$before" ] || fail "$args: files left beside it: $(ls | tr '\n' ' ')"
done

# A write that fails half-way (the file-size limit) leaves the old output
# and no temporary file.
echo old > limited.swu
before=$(ls)
out=$(ulimit -f 64; "$swu" -k signer.key -c signer.pem -r 1.0 -o limited.swu image.bin 2>&1)
[ $? = 1 ] || fail "a write past the file-size limit did not fail: $out"
[ "$(cat limited.swu)" = old ] || fail "a failed write changed the output"
[ "$(ls)" = "$before" ] || fail "a failed write left files: $(ls | tr '\n' ' ')"

[ $failures -eq 0 ] || exit 1
echo "norflash-swu: all checks passed"
