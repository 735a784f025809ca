// bytes_to_hex into buffers of every size: never a byte past the buffer, a
// NUL in its last byte, whole pairs counted, and the digits right.
#include "byte_utils.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t buf_size = 1 + data[0] % 80;
    const uint8_t *bytes = data + 1;
    const size_t len = size - 1;

    for (int upper = 0; upper < 2; upper++) {
        std::vector<char> buf(buf_size, '.'); // exactly buf_size bytes on the heap
        const int ret = upper ? bytes_to_hex_upper(buf.data(), buf.size(), bytes, len)
                              : bytes_to_hex(buf.data(), buf.size(), bytes, len);
        const size_t pairs = len < (buf_size - 1) / 2 ? len : (buf_size - 1) / 2;
        if (ret != static_cast<int>(2 * pairs) || buf[buf_size - 1] != '\0')
            abort();
        for (size_t i = 0; i < pairs; i++) {
            char expected[3];
            snprintf(expected, sizeof expected, upper ? "%02X" : "%02x", bytes[i]);
            if (memcmp(&buf[2 * i], expected, 2) != 0)
                abort();
        }
    }
    return 0;
}
