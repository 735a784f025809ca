/*
 * Builds the pieces of a "newc with CRC" cpio archive as strings. Each header is the magic
 * followed by thirteen 8-digit upper-case hex fields, the NUL-terminated name and zero padding to
 * a multiple of 4. The trailer is the same header with the name TRAILER!!! and zero fields.
 */
#include "swu_cpio.h"

#include <array>
#include <cstdio>

namespace
{

constexpr std::string_view zeros("\0\0\0\0", 4);

std::string header(std::string_view name, uint32_t mode, uint64_t size, uint32_t sum,
                   uint32_t inode)
{
    // The name-size field counts the terminating NUL, so "a.bin" gives 6.
    const std::array<uint32_t, 13> fields = {
        inode, mode, 0, 0, 1, 0, uint32_t(size), 0, 0, 0, 0, uint32_t(name.size() + 1), sum,
    };
    std::string out = "070702";
    for (uint32_t field : fields) {
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", field);
        out += hex;
    }
    out += name;
    out += '\0';
    out += cpio_data_padding(out.size());
    return out;
}

} // namespace

std::string cpio_file_header(std::string_view name, uint64_t size, uint32_t byte_sum,
                             uint32_t inode)
{
    return header(name, 0100644, size, byte_sum, inode);
}

std::string_view cpio_data_padding(uint64_t length)
{
    // A 110-byte stretch ends at 110 % 4 = 2 and gets (4 - 2) % 4 = 2 zeros, while a 112-byte one
    // gets (4 - 0) % 4 = 0.
    return zeros.substr(0, (4 - length % 4) % 4);
}

std::string cpio_trailer()
{
    return header("TRAILER!!!", 0, 0, 0, 0);
}

uint32_t cpio_byte_sum(uint32_t sum, std::string_view bytes)
{
    for (unsigned char c : bytes)
        sum += c;
    return sum;
}
