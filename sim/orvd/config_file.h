// The configuration file of an interface: read at start and on RECONFIGURE,
// written by SAVE_CONFIG.
//
//   # comment
//   ap_scan=1
//   network={
//       ssid="home"
//       psk="secret passphrase"
//       disabled=1
//   }
#pragma once

#include "daemon_state.h"

#include <string>

// Reads ifc.conf_path and replaces ifc's networks and ap_scan with what it
// holds. A file that does not exist is an empty configuration. On a malformed
// file it returns false with `why` naming the line, and ifc is unchanged.
bool load_config(Iface &ifc, std::string &why);

// Writes ifc's networks and ap_scan to ifc.conf_path (mode 0600, it holds
// secrets), replacing the file in one step. Returns false if it cannot.
bool save_config(const Iface &ifc);
