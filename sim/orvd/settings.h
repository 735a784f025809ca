// The variables of the SET command (EAPOL timers, RSNA settings) and the MIB
// listing that shows them.
#pragma once

#include "daemon_state.h"

#include <string>
#include <string_view>

// Current value of a SET variable (its default until set); 0 if unknown.
int setting_value(const Iface &ifc, std::string_view name);

// Sets a known variable to a decimal value within its range. Returns false
// (nothing changed) otherwise.
bool set_setting(Iface &ifc, std::string_view name, std::string_view value);

// MIB text: dot11 and dot1x variables as key=value lines.
std::string mib_text(const Iface &ifc);
