#include "network_block.h"

#include "utf8.h"

#include <cstddef>

namespace
{

// The quoted form only for text a terminal shows as it is: valid UTF-8
// without a control character (C0, DEL, C1) or a double quote. Anything else
// goes out as hex, which the configuration reads as raw bytes.
bool ssid_needs_hex(const char *ssid)
{
    for (std::string_view rest = ssid; !rest.empty();) {
        uint32_t cp = 0;
        const size_t len = utf8_sequence(rest, cp);
        if (len == 0 || cp == '"' || cp < 0x20 || (cp >= 0x7f && cp <= 0x9f))
            return true;
        rest.remove_prefix(len);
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
