#include "network_block.h"

#include <cstddef>

namespace
{

// The length of the UTF-8 sequence at s and its code point, or 0 for a
// malformed, overlong or surrogate sequence or one beyond U+10FFFF.
size_t utf8_sequence(const unsigned char *s, uint32_t &cp)
{
    size_t len;
    if (s[0] < 0x80) {
        cp = s[0];
        return 1;
    }
    if (s[0] >= 0xc2 && s[0] <= 0xdf) {
        len = 2;
        cp = s[0] & 0x1f;
    } else if (s[0] >= 0xe0 && s[0] <= 0xef) {
        len = 3;
        cp = s[0] & 0x0f;
    } else if (s[0] >= 0xf0 && s[0] <= 0xf4) {
        len = 4;
        cp = s[0] & 0x07;
    } else {
        return 0;
    }
    for (size_t i = 1; i < len; i++) {
        if ((s[i] & 0xc0) != 0x80) // a NUL ends the loop here too
            return 0;
        cp = (cp << 6) | (s[i] & 0x3f);
    }
    const uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return len;
}

// The quoted form only for text a terminal shows as it is: valid UTF-8
// without a control character (C0, DEL, C1) or a double quote. Anything else
// goes out as hex, which the configuration reads as raw bytes.
bool ssid_needs_hex(const char *ssid)
{
    const auto *p = reinterpret_cast<const unsigned char *>(ssid);
    while (*p != '\0') {
        uint32_t cp = 0;
        const size_t len = utf8_sequence(p, cp);
        if (len == 0 || cp == '"' || cp < 0x20 || (cp >= 0x7f && cp <= 0x9f))
            return true;
        p += len;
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
