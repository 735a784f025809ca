// Reading UTF-8 one character at a time, for the programs that decide what a
// terminal may be shown as it is. Header only, so that each program compiles
// its own copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The length of the well-formed UTF-8 sequence at the start of @s, with its
// code point in @cp; 0 for a malformed, truncated, overlong or surrogate
// sequence or one beyond U+10FFFF (and for an empty @s).
constexpr size_t utf8_sequence(std::string_view s, uint32_t &cp)
{
    if (s.empty())
        return 0;
    const auto lead = static_cast<unsigned char>(s[0]);
    size_t len = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    if (lead >= 0xc2 && lead <= 0xdf) {
        len = 2;
        cp = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        len = 3;
        cp = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        len = 4;
        cp = lead & 0x07;
    } else {
        return 0;
    }
    if (len > s.size())
        return 0;
    for (size_t i = 1; i < len; i++) {
        const auto next = static_cast<unsigned char>(s[i]);
        if ((next & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (next & 0x3f);
    }
    constexpr uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return len;
}
