// mac_text_to_bytes on arbitrary text: accepted exactly when the text starts
// with six colon-separated pairs of hex digits, which give the six bytes.
#include "byte_utils.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

bool starts_with_mac(const char *t)
{
    for (int i = 0; i < 6; i++) {
        if (!isxdigit(static_cast<unsigned char>(t[0])) ||
            !isxdigit(static_cast<unsigned char>(t[1])))
            return false;
        t += 2;
        if (i < 5 && *t++ != ':')
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    uint8_t out[6];
    const int ret = mac_text_to_bytes(text.data(), out);
    if ((ret == 0) != starts_with_mac(text.data()))
        abort();
    if (ret == 0)
        for (int i = 0; i < 6; i++)
            if (out[i] != hex_digit_value(text[3 * i]) * 16 + hex_digit_value(text[3 * i + 1]))
                abort();
    return 0;
}
