// The network list of one interface: add, remove, enable, set and get
// variables with the value checks a configuration file would get.
#pragma once

#include "daemon_state.h"

#include <string>
#include <string_view>

// The network with that id, or nullptr.
Network *find_network(Iface &ifc, int id);

// Appends a new network, disabled and without variables; returns its id.
int add_network(Iface &ifc);

// Sets a variable. The value is checked as the configuration file would
// have it: a string in double quotes, or a bare token where the variable
// allows one (hex SSID, 64-digit PSK, numbers, protocol names). Returns
// false for an unknown variable or a bad value, leaving the network as it was.
bool set_network_var(Network &net, std::string_view name, std::string_view value);

// The value as written, or nullptr if it is not set.
const std::string *get_network_var(const Network &net, std::string_view name);

// The SSID as plain text (quotes removed, hex decoded); empty if unset.
std::string network_ssid(const Network &net);

// The id string as plain text; empty if unset.
std::string network_id_str(const Network &net);

// Text of LIST_NETWORKS: a header line, then one line per network.
std::string list_networks_text(const Iface &ifc);
