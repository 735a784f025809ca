# Sourced by the kernel tests. kconfig_check WANTED CONFIG: every option
# that WANTED (a list of .config lines) sets or turns off is so in the
# kernel configuration CONFIG. The caller defines fail().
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
