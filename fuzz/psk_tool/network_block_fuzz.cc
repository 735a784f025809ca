// orvpsk's network block for any SSID: four well-formed lines, the PSK as 64
// hex digits, and an SSID that reads back to the very bytes given, either
// quoted (then free of double quotes and C0 or DEL controls) or as hex digits
// (always so when the quoted form cannot carry it).
#include "network_block.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace
{

constexpr size_t psk_len = 32;

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of lower-case hex digits, or false if text is not such digits.
bool from_hex(std::string_view text, std::string &bytes)
{
    if (text.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

bool quotable(std::string_view ssid)
{
    for (unsigned char c : ssid)
        if (c == '"' || c < 0x20 || c == 0x7f)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < psk_len)
        return 0;
    const uint8_t *psk = data;
    const std::string ssid(reinterpret_cast<const char *>(data) + psk_len,
                           strnlen(reinterpret_cast<const char *>(data) + psk_len, size - psk_len));

    char *text = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&text, &len);
    print_network_block(out, ssid.c_str(), psk);
    fclose(out);
    const std::string block(text, len);
    free(text);

    const std::string head = "network={\n\tssid=";
    if (!block.starts_with(head))
        abort();
    const size_t ssid_end = block.find('\n', head.size());
    if (ssid_end == std::string::npos)
        abort();
    const std::string_view value =
        std::string_view(block).substr(head.size(), ssid_end - head.size());
    const std::string tail = block.substr(ssid_end);

    std::string expected_tail = "\n\tpsk=";
    for (size_t i = 0; i < psk_len; i++) {
        char pair[3];
        snprintf(pair, sizeof pair, "%02x", psk[i]);
        expected_tail += pair;
    }
    expected_tail += "\n}\n";
    if (tail != expected_tail)
        abort();

    std::string read_back;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        read_back = value.substr(1, value.size() - 2);
        if (!quotable(read_back))
            abort();
    } else if (!from_hex(value, read_back) || value.empty()) {
        abort();
    }
    if (read_back != ssid)
        abort();
    return 0;
}
