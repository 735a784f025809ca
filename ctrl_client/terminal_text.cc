#include "terminal_text.h"

#include <cstdio>
#include <unistd.h>

namespace
{

void put_escaped(std::string &out, unsigned char byte)
{
    constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
}

// The length of the well-formed UTF-8 sequence at the start of s (shortest
// form, no surrogate, at most U+10FFFF), or 0.
size_t utf8_length(std::string_view s)
{
    auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = at(0);
    size_t len = lead < 0x80                    ? 1
                 : lead >= 0xc2 && lead <= 0xdf ? 2
                 : lead >= 0xe0 && lead <= 0xef ? 3
                 : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                : 0;
    if (len == 0 || len > s.size())
        return 0;
    for (size_t i = 1; i < len; ++i)
        if ((at(i) & 0xc0) != 0x80)
            return 0;
    if (len >= 3) {
        unsigned char second = at(1);
        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f) ||
            (lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
            return 0;
    }
    return len;
}

} // namespace

std::string escape_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        size_t len = byte < 0x80 ? 1 : utf8_length(text.substr(i));
        bool control = false;
        if (len == 0) // a stray byte: a C1 control on an 8-bit terminal
            control = byte <= 0x9f;
        else if (len == 1)
            control = (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f;
        else if (len == 2)
            control = byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (len == 0)
            len = 1;
        if (control)
            for (size_t k = 0; k < len; ++k)
                put_escaped(out, static_cast<unsigned char>(text[i + k]));
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

void put_daemon_text(std::string_view text)
{
    if (isatty(STDOUT_FILENO)) {
        std::string shown = escape_controls(text);
        fwrite(shown.data(), 1, shown.size(), stdout);
    } else {
        fwrite(text.data(), 1, text.size(), stdout);
    }
}
