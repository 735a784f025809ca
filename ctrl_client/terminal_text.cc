#include "terminal_text.h"

#include "utf8.h"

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

} // namespace

std::string escape_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0;
        size_t len = utf8_sequence(text.substr(i), cp);
        bool control = false;
        if (len == 0) // a stray byte: a C1 control on an 8-bit terminal
            control = byte <= 0x9f;
        else if (len == 1)
            control = (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7f;
        else if (len == 2)
            control = cp <= 0x9f;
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
