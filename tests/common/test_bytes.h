// Byte strings for the helper code's tests: hex text in and out, text as bytes.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_bytes
{

using bytes = std::vector<uint8_t>;

inline bytes unhex(std::string_view hex)
{
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("odd hex length");
    bytes out;
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    return out;
}

inline std::string hex(std::span<const uint8_t> data)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline bytes text(std::string_view s)
{
    return bytes(s.begin(), s.end());
}

inline bytes repeat(uint8_t value, size_t n)
{
    return bytes(n, value);
}

// A deterministic, patterned byte string of n bytes.
inline bytes pattern(size_t n, uint32_t seed = 1)
{
    bytes out(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (auto &b : out) {
        x = x * 1103515245u + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

// A part list over data: consecutive pieces of the given sizes, which must add
// up to data's length (zero sizes allowed).
struct part_list {
    std::vector<const uint8_t *> addr;
    std::vector<uint32_t> len;

    part_list(std::span<const uint8_t> data, const std::vector<size_t> &sizes)
    {
        size_t pos = 0;
        for (size_t n : sizes) {
            if (pos + n > data.size())
                throw std::invalid_argument("parts longer than the data");
            addr.push_back(data.data() + pos);
            len.push_back(static_cast<uint32_t>(n));
            pos += n;
        }
        if (pos != data.size())
            throw std::invalid_argument("parts shorter than the data");
    }
    size_t count() const { return addr.size(); }
};

} // namespace test_bytes
