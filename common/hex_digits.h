// Hex digits both ways, for every program that writes or reads them.
// Header only, as utf8.h.
#pragma once

constexpr char hex_digits[] = "0123456789abcdef";

// 0-15 for a hexadecimal digit of either case, else -1.
constexpr int hex_digit_value(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}
