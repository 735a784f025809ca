// A GCC plugin for Debian 12's sh4-linux-gnu-gcc 12.2: it turns off the
// second and third runs of the SH-only pass sh_treg_combine, which delete
// the T-bit test in front of a conditional branch after a call, so that the
// branch takes whatever T the callee left. -fdisable-rtl-... does not know
// these passes; they exist only once the back end has registered them, which
// it has by the start of a translation unit.
#include "gcc-plugin.h"
#include "plugin-version.h"
#include "tree-pass.h"

int plugin_is_GPL_compatible;

static void disable_treg_combine(void *, void *)
{
    disable_pass("rtl-sh_treg_combine2");
    disable_pass("rtl-sh_treg_combine3");
}

int plugin_init(struct plugin_name_args *info, struct plugin_gcc_version *version)
{
    if (!plugin_default_version_check(version, &gcc_version))
        return 1;
    register_callback(info->base_name, PLUGIN_START_UNIT, disable_treg_combine, nullptr);
    return 0;
}
