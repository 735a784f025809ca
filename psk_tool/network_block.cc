#include "network_block.h"

namespace
{

// A double quote or a control byte cannot stand inside the quoted form: such
// an SSID goes out as hex, which the configuration reads as raw bytes.
bool ssid_needs_hex(const char *ssid)
{
    for (const char *p = ssid; *p != '\0'; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

} // namespace

void print_network_block(std::FILE *out, const char *ssid, const uint8_t psk[32])
{
    fprintf(out, "network={\n");
    if (ssid_needs_hex(ssid)) {
        fprintf(out, "\tssid=");
        for (const char *p = ssid; *p != '\0'; p++)
            fprintf(out, "%02x", static_cast<unsigned char>(*p));
        fprintf(out, "\n");
    } else {
        fprintf(out, "\tssid=\"%s\"\n", ssid);
    }
    fprintf(out, "\tpsk=");
    for (size_t i = 0; i < 32; i++)
        fprintf(out, "%02x", psk[i]);
    fprintf(out, "\n}\n");
}
