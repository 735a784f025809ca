# shellcheck shell=bash disable=SC2154
# The r2d board's kernel and flashkm.ko built against it, and the chip
# model's options for the board's flash, for the scripts that boot the board
# (sourced, after kernel_test_common.sh). The caller sets here, norlow and,
# before it builds, work. Both r2d tests share the kernel, its cache
# ($KIT_KERNEL_CACHE, or ~/.cache/orvkit/kernel-r2d) and its settings
# (r2d.config); whichever comes first builds it, under the cache's lock, and
# the other waits for it. A cache holds one configuration: a checkout with
# other settings needs a KIT_KERNEL_CACHE of its own.
cache=${KIT_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvkit/kernel-r2d}
config=$here/r2d.config
tarball=/usr/src/linux-source-6.1.tar.xz
cross=sh4-linux-gnu-
tree=$cache/linux
plugin=$cache/sh_treg_off.so
kmake=(make -C "$tree" ARCH=sh CROSS_COMPILE=$cross KCFLAGS=-fplugin=$plugin)

# require_packages [TOOL...]: what building the kernel and booting the
# board need, and TOOLs; the exit status for a missing package if not.
require_packages() {
  local tool
  for tool in ${cross}gcc qemu-system-sh4 g++ make bc bison flex "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit "$skip"; }
  done
  [ -f "$tarball" ] || { echo "missing $tarball (linux-source-6.1)"; exit "$skip"; }
  plugin_include=$(${cross}gcc -print-file-name=plugin)/include
  [ -f "$plugin_include/gcc-plugin.h" ] || {
    echo "missing the sh4 GCC plugin headers (gcc-12-plugin-dev-sh4-linux-gnu)"
    exit "$skip"
  }
}

# The source is unpacked once per linux-source package and set of mends;
# the kernel is built again from clean whenever anything else it is made
# from changes.
source_key() {
  stat -c '%s %Y' "$tarball"
  echo "mends: cmpxchg-emu.h"
}

kernel_key() {
  {
    source_key
    cat "$config" "$here/sh_treg_off.cc" "$here/cmpxchg-emu.h"
    ${cross}gcc --version | head -1
  } | sha256sum | cut -d' ' -f1
}

# Debian's 6.1 tree lacks a header that the SH cmpxchg code includes; it is
# added only where the tree still needs it. Nothing the module uses is
# changed: it loads on the kernel as Debian ships it.
mend_tree() {
  if [ ! -f "$tree/include/linux/cmpxchg-emu.h" ]; then
    echo "adding include/linux/cmpxchg-emu.h"
    cp "$here/cmpxchg-emu.h" "$tree/include/linux/cmpxchg-emu.h"
    touch "$cache/supplied-cmpxchg-emu"
  fi
}

configure_kernel() {
  "${kmake[@]}" rts7751r2dplus_defconfig >/dev/null
  grep '^CONFIG_\|^# CONFIG_' "$config" >>"$tree/.config"
  "${kmake[@]}" olddefconfig >/dev/null 2>&1
  kconfig_check "$config" "$tree/.config"
}

build_kernel() {
  mkdir -p "$cache"
  exec 8>"$cache/lock"
  flock 8
  build_kernel_locked
  exec 8>&-
}

build_kernel_locked() {
  local key
  key=$(kernel_key)
  if [ "$(cat "$cache/built" 2>/dev/null)" = "$key" ] &&
    [ -f "$tree/arch/sh/boot/zImage" ] && [ -f "$tree/Module.symvers" ]; then
    echo "reusing the kernel in $tree"
    return
  fi
  rm -f "$cache/built"
  if [ "$(cat "$cache/source" 2>/dev/null)" != "$(source_key)" ] || [ ! -f "$tree/Makefile" ]; then
    echo "unpacking $tarball"
    rm -rf "$tree" "$cache/source" "$cache/supplied-cmpxchg-emu"
    mkdir -p "$tree"
    tar xf "$tarball" -C "$tree" --strip-components=1
    mend_tree
    source_key >"$cache/source"
  fi
  echo "building the kernel in $tree (a few minutes)"
  g++ -shared -fPIC -fno-rtti -O2 -I"$plugin_include" "$here/sh_treg_off.cc" -o "$plugin"
  "${kmake[@]}" mrproper >/dev/null
  # A stand-in supplied earlier follows changes to its source.
  if [ -f "$cache/supplied-cmpxchg-emu" ]; then
    cp "$here/cmpxchg-emu.h" "$tree/include/linux/cmpxchg-emu.h"
  fi
  configure_kernel
  if ! nice -n 10 "${kmake[@]}" -j"${KIT_JOBS:-$(nproc)}" >"$cache/build.log" 2>&1; then
    grep -v 'note: disable pass' "$cache/build.log" | tail -40
    fail "the kernel build failed (log: $cache/build.log)"
  fi
  [ -f "$tree/arch/sh/boot/zImage" ] || fail "no zImage"
  "${kmake[@]}" headers >/dev/null
  echo "$key" >"$cache/built"
}

# W=1, and no warning of the module's own. This tree warns about its own
# headers and include folders in every module; a module of nothing but
# norlow.c's common kernel includes, built alike, shows what those are.
build_module() {
  mkdir -p "$work/module" "$work/baseline"
  cp "$norlow/norlow.c" "$norlow/flash_ctl.h" "$norlow/Kbuild" "$work/module/"
  {
    awk '/^#if/ { exit } /^#include </' "$norlow/norlow.c"
    echo 'MODULE_LICENSE("GPL");'
  } >"$work/baseline/baseline.c"
  echo 'obj-m := baseline.o' >"$work/baseline/Kbuild"
  "${kmake[@]}" M="$work/baseline" W=1 modules >"$work/baseline.log" 2>&1 ||
    { cat "$work/baseline.log"; fail "the baseline module did not build"; }

  local status=0
  "${kmake[@]}" M="$work/module" W=1 modules >"$work/module.log" 2>&1 || status=$?
  grep -v 'note: disable pass' "$work/module.log"
  [ $status -eq 0 ] || fail "the module build failed ($status)"
  grep -i 'warning' "$work/baseline.log" | sort -u >"$work/baseline.warnings"
  if grep -i 'warning' "$work/module.log" | sort -u | comm -23 - "$work/baseline.warnings" |
    grep .; then
    fail "the module build warned"
  fi
  echo "flashkm.ko built with W=1; warnings of the tree alone: $(wc -l <"$work/baseline.warnings")"
  [ -s "$work/module/flashkm.ko" ] || fail "no flashkm.ko"
}

# flashkm-sim's options for the chip that the board's CFI answers describe:
# the size, the erase-block regions as a boot-sector layout, and whether the
# chip answers a bare 0x90. Fails on a chip the model cannot be.
model_options() {
  local line answer
  line=$(grep -m1 '^cfi: ' "$work/console.log" | tr -d '\r') || fail "/init gave no CFI answers"
  echo "$line"
  read -ra answer <<<"${line#cfi: }"
  [ "${answer[0]} ${answer[2]} ${answer[5]}" = "array bare-90 query" ] ||
    fail "CFI answers in an unknown form"
  local array=${answer[1]} bare=${answer[3]} q=("${answer[@]:6}")
  w() { echo $((0x${q[$1 - 0x10]} & 0xff)); }
  [ "$(w 0x10) $(w 0x11) $(w 0x12)" = "81 82 89" ] || fail "no QRY in the CFI answers"
  local size regions i base count bytes layout=""
  size=$((1 << $(w 0x27)))
  regions=$(w 0x2c)
  for ((i = 0; i < regions; i++)); do
    base=$((0x2d + 4 * i))
    count=$(($(w $base) + 256 * $(w $((base + 1))) + 1))
    bytes=$((256 * ($(w $((base + 2))) + 256 * $(w $((base + 3))))))
    layout+="${layout:+ }${count}x$((bytes / 1024))K"
  done
  local blocks=$((size / 0x10000)) boot
  case $layout in
    "${blocks}x64K") boot=uniform ;;
    "8x8K $((blocks - 1))x64K") boot=bottom ;;
    "$((blocks - 1))x64K 8x8K") boot=top ;;
    "8x8K $((blocks - 2))x64K 8x8K") boot=dual ;;
    *) fail "the model has no sector layout like the board's: $layout" ;;
  esac
  echo "board's chip: $size bytes, erase blocks $layout"
  sim_options=(--size "$size" --boot "$boot")
  # A chip that ignores a bare 0x90 reads the array's word 0 after it.
  [ "$bare" = "$array" ] || sim_options+=(--maker "$bare")
}
