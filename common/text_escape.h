// Text from outside (a daemon's reply, an access point's name) made safe for
// a terminal: every control character written as \xHH. Header only, as
// utf8.h, which it reads the text with.
#pragma once

#include "hex_digits.h"
#include "utf8.h"

#include <string>
#include <string_view>

// What a caller keeps beside the characters no terminal acts on.
struct EscapeRules {
    bool keep_tab_and_line_feed; // else they are escaped too, keeping the text on one line
    bool keep_stray_bytes;       // bytes 0xa0-0xff of no UTF-8 sequence; else escaped
    bool escape_backslash;       // as "\\", so that every \xHH in the result is an escape
};

// Appends @byte as \xHH, two lower-case digits.
inline void put_hex_escape(std::string &out, unsigned char byte)
{
    out += "\\x";
    out += hex_digits[byte >> 4];
    out += hex_digits[byte & 0xf];
}

// @text, taken as UTF-8, with every control character written as \xHH: C0
// (but tab and line feed if @rules keep them), DEL, and C1 both as a raw
// byte 0x80-0x9f of no UTF-8 sequence and as a UTF-8 encoded U+0080-U+009F
// (each of its bytes). Every other character stays as it is.
inline std::string escape_text(std::string_view text, const EscapeRules &rules)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0;
        size_t len = utf8_sequence(text.substr(i), cp);
        bool control = false;
        if (len == 0) // a stray byte; 0x80-0x9f is C1 on an 8-bit terminal
            control = byte <= 0x9f || !rules.keep_stray_bytes;
        else if (len == 1)
            control = byte < 0x20 || byte == 0x7f;
        else
            control = cp <= 0x9f;
        if (len == 1 && (byte == '\t' || byte == '\n') && rules.keep_tab_and_line_feed)
            control = false;
        if (len == 0)
            len = 1;
        if (control)
            for (size_t k = 0; k < len; ++k)
                put_hex_escape(out, static_cast<unsigned char>(text[i + k]));
        else if (byte == '\\' && rules.escape_backslash)
            out += "\\\\";
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return out;
}
