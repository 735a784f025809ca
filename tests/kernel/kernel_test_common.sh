# Sourced first by the kernel tests: fail(), the exit status for a missing
# package (77, which CTest counts as skipped, or 1 when
# KIT_KERNEL_TEST_REQUIRED is set, as the kernel workflows set it), the
# work folder, the check of a kernel configuration and the initramfs packer.
skip=77
[ -z "${KIT_KERNEL_TEST_REQUIRED:-}" ] || skip=1

fail() {
  echo "FAIL: $*"
  exit 1
}

# use_work DIR NAME: `work` is DIR, emptied, or without DIR a scratch
# folder NAME.XXXXXX that is removed at exit.
use_work() {
  work=$1
  if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/$2.XXXXXX")
    trap 'rm -rf "$work"' EXIT
  else
    rm -rf "$work"
  fi
  mkdir -p "$work"
}

# kconfig_check WANTED CONFIG: every option that WANTED (a list of .config
# lines) sets or turns off is so in the kernel configuration CONFIG.
kconfig_check() {
  local line name
  while IFS= read -r line; do
    case $line in
      "# CONFIG_"*" is not set")
        name=${line#\# }
        name=${name%% *}
        if grep -q "^$name=" "$2"; then fail "kernel option $name stayed on"; fi
        ;;
      CONFIG_*)
        grep -qFx "$line" "$2" || fail "kernel option not taken: $line"
        ;;
    esac
  done <"$1"
}

# pack_cpio OUT: the initramfs of the list in $work/initramfs.list into OUT,
# packed by the kernel tree $tree's own packer (built from its source when
# the tree has not built it).
pack_cpio() {
  local packer=$tree/usr/gen_init_cpio
  if [ ! -x "$packer" ]; then
    packer=$work/gen_init_cpio
    gcc -O2 -o "$packer" "$tree/usr/gen_init_cpio.c"
  fi
  "$packer" "$work/initramfs.list" >"$1"
}
