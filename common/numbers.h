// Numbers as the kit's flash tools read them: decimal, or hexadecimal after
// 0x. Header only, so that each program compiles its own copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Takes a leading 0x (or 0X) with something after it off @text; true if it did.
constexpr bool strip_hex_prefix(std::string_view &text)
{
    if (text.size() <= 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    text.remove_prefix(2);
    return true;
}

// The value of @c as a digit in @base (10 or 16); @base itself if it is none.
constexpr unsigned digit_value(char c, unsigned base)
{
    if (c >= '0' && c <= '9')
        return unsigned(c - '0');
    if (base == 16 && c >= 'a' && c <= 'f')
        return unsigned(c - 'a' + 10);
    if (base == 16 && c >= 'A' && c <= 'F')
        return unsigned(c - 'A' + 10);
    return base;
}

// @text as a number no larger than @max; empty if it is not one.
constexpr std::optional<uint64_t> parse_number(std::string_view text, uint64_t max)
{
    const unsigned base = strip_hex_prefix(text) ? 16 : 10;
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        const unsigned digit = digit_value(c, base);
        if (digit == base || digit > max || value > (max - digit) / base)
            return std::nullopt;
        value = value * base + digit;
    }
    return value;
}

// A hexadecimal word, with or without 0x.
constexpr std::optional<uint16_t> parse_hex_word(std::string_view text)
{
    strip_hex_prefix(text);
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    uint16_t value = 0;
    for (char c : text) {
        const unsigned digit = digit_value(c, 16);
        if (digit == 16)
            return std::nullopt;
        value = uint16_t(value * 16 + digit);
    }
    return value;
}
