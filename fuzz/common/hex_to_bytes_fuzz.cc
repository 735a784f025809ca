// hex_to_bytes on arbitrary text: the result says whether the first
// 2 * count characters are hex digits, the stored bytes are those digits, and
// nothing is read past the first character that is not one.
#include "byte_utils.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t count = data[0] % 40;
    // Exactly the text and its NUL on the heap, so that a read beyond is caught.
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    const size_t len = strlen(text.data());

    std::vector<uint8_t> out(count + 1, 0xa5);
    const int ret = hex_to_bytes(text.data(), out.data(), count);

    size_t good = 0; // leading hex digits
    while (good < len && isxdigit(static_cast<unsigned char>(text[good])))
        good++;
    const bool all_hex = good >= 2 * count;
    if ((ret == 0) != all_hex)
        abort();
    const size_t stored = all_hex ? count : good / 2;
    for (size_t i = 0; i < stored; i++) {
        const int value = hex_digit_value(text[2 * i]) * 16 + hex_digit_value(text[2 * i + 1]);
        if (out[i] != value)
            abort();
    }
    if (out[count] != 0xa5)
        abort();
    return 0;
}
