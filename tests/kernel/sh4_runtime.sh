#!/usr/bin/env bash
# An SH4 C and C++ runtime that works: glibc 2.36, libgcc and libstdc++ of
# GCC 12.2 built from Debian 12's own sources (glibc-source, gcc-12-source)
# by Debian's sh4 cross compiler with the plugin sh_treg_off.cc, which keeps
# that compiler from dropping the T-bit test in front of branches. The
# libraries Debian ships for sh4 were built without it: a static program
# linked with them hangs in __libc_start_main_impl before its first system
# call.
#
# Built once per machine into the cache folder and reused while the script,
# the plugin, the compiler and the source packages stay the same. At the end
# the cache holds
#   sysroot/        glibc's headers, static libraries and crt files, the
#                   kernel's user headers, libstdc++'s headers and static
#                   libraries, libgcc and crt*.o: nothing for shared linking
#   bin/sh4-gcc, bin/sh4-g++
#                   the cross compiler with the plugin, compiling against the
#                   sysroot alone and linking static programs with it alone
#   times           /usr/bin/time -v of each build step
#
# usage: sh4_runtime.sh            build if needed, print the cache folder
#        sh4_runtime.sh --check    exit 0 if built and up to date, else 1
# Cache: $KIT_SH4_RUNTIME, or ~/.cache/orvkit/sh4-runtime. Jobs: $KIT_JOBS
# (default: the number of processors). Exit status 77 when a package it
# needs is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")
cache=${KIT_SH4_RUNTIME:-${XDG_CACHE_HOME:-$HOME/.cache}/orvkit/sh4-runtime}
jobs=${KIT_JOBS:-$(nproc)}
cross=sh4-linux-gnu-
glibc_tar=/usr/src/glibc/glibc-2.36.tar.xz
gcc_tar=/usr/src/gcc-12/gcc-12.2.0-dfsg.tar.xz
gcc_patches=/usr/src/gcc-12/patches
kernel_headers=/usr/sh4-linux-gnu/include

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in ${cross}gcc ${cross}g++ g++ make gawk bison python3 filterdiff; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 77; }
done
for f in "$glibc_tar" "$gcc_tar" "$kernel_headers/linux/errno.h"; do
  [ -f "$f" ] || { echo "missing $f" >&2; exit 77; }
done
plugin_include=$(${cross}gcc -print-file-name=plugin)/include
[ -f "$plugin_include/gcc-plugin.h" ] || { echo "missing the sh4 GCC plugin headers" >&2; exit 77; }

key() {
  {
    cat "$self" "$here/sh_treg_off.cc"
    ${cross}gcc --version | head -1
    dpkg-query -W -f='${Version}\n' glibc-source gcc-12-source linux-libc-dev-sh4-cross
  } | sha256sum | cut -d' ' -f1
}

built() {
  [ "$(cat "$cache/built" 2>/dev/null)" = "$(key)" ] && [ -x "$cache/bin/sh4-g++" ]
}

if [ "${1:-}" = --check ]; then
  built
  exit
fi

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if built; then
  echo "$cache"
  exit 0
fi

src=$cache/src
sysroot=$cache/sysroot
plugin=$cache/sh_treg_off.so
rm -rf "$cache/built" "$src" "$cache/build" "$sysroot" "$cache/bin"
: >"$cache/times"
mkdir -p "$src" "$cache/build"

# STEP LOG COMMAND...: runs COMMAND niced with its output in LOG, its cost
# added to the times file, and the end of LOG shown if it fails.
step() {
  local name=$1 log=$cache/$2.log
  shift 2
  echo "sh4 runtime: $name" >&2
  if ! /usr/bin/time -v -o "$cache/time.tmp" nice -n 10 "$@" >"$log" 2>&1; then
    grep -v 'note: disable pass' "$log" | tail -30 >&2
    fail "$name (log: $log)"
  fi
  { echo "== $name"; grep -E 'Elapsed|User time|System time|Maximum resident' "$cache/time.tmp"; } >>"$cache/times"
}

g++ -shared -fPIC -fno-rtti -O2 -I"$plugin_include" "$here/sh_treg_off.cc" -o "$plugin"
cc="${cross}gcc -fplugin=$plugin"
cxx="${cross}g++ -fplugin=$plugin"

# glibc-source's tarball carries Debian's patches already. Debian's flags
# for sh4 (debian/sysdeps/sh4.mk), less the debugging information.
step "unpacking glibc" unpack-glibc tar xf "$glibc_tar" -C "$src"
mkdir -p "$cache/build/glibc"
cd "$cache/build/glibc"
step "configuring glibc" configure-glibc env CC="$cc" CXX=: AUTOCONF=false MAKEINFO=: \
  CFLAGS="-pipe -O2 -mieee -fno-delete-null-pointer-checks" \
  "$src/glibc-2.36/configure" --host=sh4-linux-gnu --build=x86_64-linux-gnu --prefix=/usr \
  --with-headers="$kernel_headers" --enable-kernel=3.2 --without-selinux --disable-crypt \
  --enable-stack-protector=strong --disable-nscd --disable-build-nscd \
  --disable-timezone-tools --disable-default-pie --disable-werror
# Only what static programs link is built: libc.a, the other static
# libraries and the crt files (libc.a and libm.a come out the same byte for
# byte as a full build's; gcrt1.o and libmcheck.a are not position
# independent), and none of the shared objects, programs, iconv modules,
# locales or test support, which were most of the work. glibc builds
# static-only with build-shared=no (--disable-shared would also change
# libc.a), but then it does not make some headers every object includes:
# they are made first, while the configuration is still the shared one.
o=$PWD
static="build-shared=no build-programs=no"
step "generating glibc's headers" glibc-headers sh -c 'make "$1/libc-modules.h" &&
  make -j"$2" "$1/abi-versions.h" "$1/gnu/lib-names.h" "$1/dl-tunable-list.h" "$1/gcc-macros.h"' \
  sh "$o" "$jobs"
step "building libc" build-glibc make -j"$jobs" $static lib
# install-lib builds the other libraries (libm...) of each folder first.
# One goal per make: two goals go through the same folders at once, and
# both remake an object there at the same moment.
step "installing glibc's headers" install-glibc-headers \
  make -j"$jobs" $static install_root="$sysroot" install-headers
step "building glibc's other libraries and installing the libraries" install-glibc \
  make -j"$jobs" $static install_root="$sysroot" install-lib
cp libc.a "$sysroot/usr/lib/"
cp gnu/lib-names.h "$sysroot/usr/include/gnu/"
# libanl's one routine is for old shared programs: a full build installs
# it empty, as it does libpthread.a.
${cross}ar rc "$sysroot/usr/lib/libanl.a"
# gnu/stubs.h, which a full install makes last: the functions that only
# fail with ENOSYS, by the marker section glibc's stubs carry.
{
  sed '/^@/d' "$src/glibc-2.36/include/stubs-prologue.h"
  ${cross}objdump -h "$sysroot"/usr/lib/lib*.a |
    awk '/\.gnu\.glibc-stub\./ { sub(/\.gnu\.glibc-stub\./, "", $2); print "#define __stub_" $2 }' |
    LC_ALL=C sort -u
} >"$sysroot/usr/include/gnu/stubs.h"
for d in asm asm-generic linux mtd; do
  cp -r "$kernel_headers/$d" "$sysroot/usr/include/"
done

# GCC's runtime libraries, without building GCC: the gcc folder is only
# configured as Debian configures its sh4 cross compiler, for the target
# headers that libgcc includes. Of Debian's patches, those that touch
# libgcc or libstdc++ outside their tests and documentation.
step "unpacking gcc" unpack-gcc tar xf "$gcc_tar" -C "$src" \
  --exclude=gcc-12.2.0/gcc/testsuite --exclude=gcc-12.2.0/libgo --exclude=gcc-12.2.0/libphobos \
  --exclude=gcc-12.2.0/gcc/ada --exclude=gcc-12.2.0/libsanitizer --exclude=gcc-12.2.0/libgfortran
gsrc=$src/gcc-12.2.0
for p in cuda-float128 libstdc++-hurd libstdc++-pic; do
  filterdiff -i '*/src/libstdc++-v3/*' -i '*/src/libgcc/*' -x '*/testsuite/*' -x '*/doc/*' \
    "$gcc_patches/$p.diff" | patch -d "$gsrc" -p2 -s --forward || fail "Debian's $p does not apply"
done

gbuild=$cache/build/gcc
mkdir -p "$gbuild/gcc/include" "$gbuild/build-x86_64-linux-gnu/libiberty" \
  "$gbuild/sh4-linux-gnu/libgcc" "$gbuild/sh4-linux-gnu/libstdc++-v3"
cd "$gbuild/build-x86_64-linux-gnu/libiberty"
step "configuring libiberty" configure-libiberty "$gsrc/libiberty/configure" \
  --build=x86_64-linux-gnu --host=x86_64-linux-gnu
# Only gcc's generators of target headers link it: not optimised, for
# their output does not depend on that.
step "building libiberty" build-libiberty make -j"$jobs" CFLAGS=-O0 libiberty.a
cd "$gbuild/gcc"
step "configuring gcc" configure-gcc "$gsrc/gcc/configure" --build=x86_64-linux-gnu \
  --host=x86_64-linux-gnu --target=sh4-linux-gnu --prefix=/usr --with-gcc-major-version-only \
  --enable-shared --enable-threads=posix --with-sysroot=/ --enable-gnu-unique-object \
  --enable-multiarch --with-cpu=sh4 --with-multilib-list=m4,m4-nofpu --enable-checking=release \
  --enable-languages=c,c++ --disable-nls
step "generating gcc's target headers" gcc-headers make -j"$jobs" \
  tm.h tconfig.h options.h insn-constants.h insn-modes.h sysroot-suffix.h
# What gcc's own rule for libgcc.mvars writes; that rule wants a built
# compiler. This compiler makes no position-independent code by default.
make -s --no-print-directory --eval 'mvars: ; @echo "GCC_CFLAGS = $(GCC_CFLAGS)"; echo "INHIBIT_LIBC_CFLAGS = $(INHIBIT_LIBC_CFLAGS)"; echo "TARGET_SYSTEM_ROOT = $(TARGET_SYSTEM_ROOT)"; echo "NO_PIE_CFLAGS ="' \
  mvars >libgcc.mvars 2>/dev/null

cd "$gbuild/sh4-linux-gnu/libgcc"
step "configuring libgcc" configure-libgcc env CC="$cc" CFLAGS="-O2" "$gsrc/libgcc/configure" \
  --build=x86_64-linux-gnu --host=sh4-linux-gnu --target=sh4-linux-gnu \
  --with-target-subdir=sh4-linux-gnu --prefix=/usr --disable-multilib --enable-shared
step "building libgcc" build-libgcc make -j"$jobs" libgcc.a libgcc_eh.a crtbegin.o crtbeginT.o crtend.o
gcclib=$sysroot/usr/lib/gcc
mkdir -p "$gcclib"
cp libgcc.a libgcc_eh.a crtbegin.o crtbeginT.o crtend.o "$gcclib/"

# libstdc++ alone, against Debian's sh4 headers as Debian's was; the
# testsuite is not built but configure wants its Makefile.
cd "$gbuild/sh4-linux-gnu/libstdc++-v3"
step "configuring libstdc++" configure-libstdcxx env CC="$cc" CXX="$cxx" CFLAGS="-O2" CXXFLAGS="-O2" \
  "$gsrc/libstdc++-v3/configure" --build=x86_64-linux-gnu --host=sh4-linux-gnu \
  --target=sh4-linux-gnu --prefix=/usr --disable-shared --disable-multilib --enable-threads=posix \
  --enable-clocale=gnu --enable-libstdcxx-time=yes --with-default-libstdcxx-abi=new \
  --disable-libstdcxx-pch --disable-nls --enable-gnu-unique-object
step "building libstdc++" build-libstdcxx make -j"$jobs"
step "installing libstdc++" install-libstdcxx make install DESTDIR="$sysroot"

# The compilers: Debian's, with the plugin, this sysroot's headers and
# nothing else, and when linking a static program of this sysroot's start
# files and libraries alone.
mkdir -p "$cache/bin"
gcc_include=$(${cross}gcc -print-file-name=include)
for lang in gcc g++; do
  cxx_include="" cxx_lib=""
  if [ $lang = g++ ]; then
    cxx_include="-nostdinc++ -isystem \$r/include/c++/12.2.0 -isystem \$r/include/c++/12.2.0/sh4-linux-gnu"
    cxx_lib="-lstdc++ "
  fi
  cat >"$cache/bin/sh4-$lang" <<EOF
#!/bin/sh
# Made by tests/kernel/sh4_runtime.sh.
r=$sysroot/usr
link=yes
for a in "\$@"; do
  case \$a in -c|-S|-E|-M|-MM) link=no ;; esac
done
set -- -fplugin=$plugin -nostdinc $cxx_include \\
  -isystem $gcc_include -isystem \$r/include "\$@"
[ \$link = no ] && exec ${cross}$lang "\$@"
exec ${cross}$lang -static -nostdlib \$r/lib/crt1.o \$r/lib/crti.o \$r/lib/gcc/crtbeginT.o "\$@" \\
  -L\$r/lib -L\$r/lib/gcc -Wl,--start-group $cxx_lib-lm -lc -lgcc -lgcc_eh -Wl,--end-group \\
  \$r/lib/gcc/crtend.o \$r/lib/crtn.o
EOF
  chmod +x "$cache/bin/sh4-$lang"
done
rm -rf "$src" "$cache/build" "$cache/time.tmp"
key >"$cache/built"
echo "$cache"
