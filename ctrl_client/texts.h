// orvctl's fixed texts: help, variable lists, usage, version and licence.
#pragma once

// "commands:" and one line per listed command word.
extern const char command_help_text[];
// The two variable lists of `set` without arguments, joined as printed.
extern const char set_variables_text[];
// The variable list of `set_network` / `get_network` without arguments.
extern const char set_network_variables_text[];
// Usage text, followed when printed by the command help text.
extern const char usage_text[];
// Two lines: program and version, rights holders.
extern const char version_banner[];
extern const char licence_notice[];
extern const char licence_text[];
