// The network block orvpsk prints for the daemon's configuration file.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes "network={", the SSID (quoted, or as hex digits when the quoted form
// cannot carry it), the 32-byte PSK as hex digits and "}" to out, a line each.
void print_network_block(std::FILE *out, const char *ssid, const uint8_t psk[32]);
