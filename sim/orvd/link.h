// The simulated link of one interface: association with a network, the events
// that announce it, the scan table and the status texts that follow the state.
#pragma once

#include "daemon_state.h"

#include <string>

// Connects to network `id` (which must exist and be enabled) and announces it
// with CTRL-EVENT-CONNECTED. An existing link to another network is dropped
// first, with its CTRL-EVENT-DISCONNECTED.
void link_connect(Iface &ifc, int id);

// Drops the link, if any, announcing it with CTRL-EVENT-DISCONNECTED.
void link_disconnect(Iface &ifc, int reason);

// The network to join on REASSOCIATE: the current one, else the first enabled
// one. -1 if there is none.
int link_candidate(const Iface &ifc);

// Starts a scan: fills the scan table and announces CTRL-EVENT-SCAN-RESULTS.
void link_scan(Iface &ifc);

// SCAN_RESULTS text: a header line, then one line per access point seen by
// the last scan.
std::string scan_results_text(const Iface &ifc);

// STATUS as key=value lines; verbose adds the EAPOL and EAP state.
std::string status_text(const Iface &ifc, bool verbose);

// PMKSA cache listing.
std::string pmksa_text(const Iface &ifc);

// Adds a PMKSA cache entry for bssid (replacing an older one).
void pmksa_add(Iface &ifc, const std::string &bssid);
