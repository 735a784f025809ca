/*
 * Converts hex and MAC text to bytes and bytes to hex, steps a big-endian counter and builds NTP
 * timestamps. Both parsers go pair by pair through hex_pair_value and stop at the first bad pair;
 * both hex writers share format_hex; ntp_timestamp_now reads the clock and hands the time to
 * ntp_timestamp_from.
 */
#include "byte_utils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// The byte written as two digits at text, or -1. The second digit is not
// read when the first is not one, so a NUL is never passed.
int hex_pair_value(const char *text)
{
    const int high = hex_digit_value(text[0]);
    if (high < 0)
        return -1;
    const int low = hex_digit_value(text[1]);
    if (low < 0)
        return -1;
    // For "3f" the digit values 3 and 15 give 63.
    return high * 16 + low;
}

int format_hex(char *buf, size_t size, const uint8_t *data, size_t len, bool upper)
{
    if (size == 0)
        return 0;
    char *pos = buf;
    char *const end = buf + size;
    for (size_t i = 0; i < len; i++) {
        const size_t room = static_cast<size_t>(end - pos);
        const int ret =
            upper ? snprintf(pos, room, "%02X", data[i]) : snprintf(pos, room, "%02x", data[i]);
        // snprintf returns the length it wanted, so a truncated pair is not counted. With a size
        // of 5 and three bytes, two pairs fit, pos ends at 4 and the third stops the loop.
        if (ret < 0 || static_cast<size_t>(ret) >= room)
            break;
        pos += ret;
    }
    end[-1] = '\0';
    return static_cast<int>(pos - buf);
}

void store_be32(uint8_t *out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v >> 24);
    out[1] = static_cast<uint8_t>(v >> 16);
    out[2] = static_cast<uint8_t>(v >> 8);
    out[3] = static_cast<uint8_t>(v);
}

} // namespace

int hex_to_bytes(const char *text, uint8_t *out, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const int v = hex_pair_value(text + 2 * i);
        if (v < 0)
            return -1;
        out[i] = static_cast<uint8_t>(v);
    }
    return 0;
}

int mac_text_to_bytes(const char *text, std::span<uint8_t, 6> out)
{
    for (size_t i = 0; i < 6; i++) {
        const int v = hex_pair_value(text);
        if (v < 0)
            return -1;
        out[i] = static_cast<uint8_t>(v);
        text += 2;
        // No separator is read after the sixth pair, so the text after the address stays
        // untouched.
        if (i < 5 && *text++ != ':')
            return -1;
    }
    return 0;
}

void increment_be_counter(uint8_t *bytes, int length)
{
    // The carry runs from the last byte: {0x01, 0xff} becomes {0x02, 0x00}.
    for (int pos = length - 1; pos >= 0; pos--) {
        bytes[pos]++;
        if (bytes[pos] != 0)
            break;
    }
}

void *alloc_zeroed(size_t size)
{
    void *p = malloc(size);
    if (p == nullptr)
        return nullptr;
    memset(p, 0, size);
    return p;
}

int bytes_to_hex(char *buf, size_t size, const uint8_t *data, size_t len)
{
    return format_hex(buf, size, data, len, false);
}

int bytes_to_hex_upper(char *buf, size_t size, const uint8_t *data, size_t len)
{
    return format_hex(buf, size, data, len, true);
}

void ntp_timestamp_from(osl_time t, std::span<uint8_t, 8> out)
{
    // Seconds from 1900-01-01 to 1970-01-01.
    constexpr uint32_t ntp_epoch_offset = 2208988800u;
    // Unsigned addition, so the sum wraps modulo 2^32; a t.sec of 0 gives 2208988800.
    const uint32_t sec = static_cast<uint32_t>(t.sec) + ntp_epoch_offset;
    // usec * 2^32 / 10^6, close enough and without 64-bit arithmetic.
    const uint32_t usec = static_cast<uint32_t>(t.usec);
    // 4295 - 1/32 - 1/512 is about 4294.9668, against the exact 4294.9673. A usec of 500000 gives
    // 2147483399 against 2147483648. Near 10^6 the product passes 2^32, but the unsigned wrap
    // cancels out, because the final value fits in 32 bits.
    const uint32_t fraction = usec * 4295 - (usec >> 5) - (usec >> 9);
    store_be32(out.data(), sec);
    store_be32(out.data() + 4, fraction);
}

void ntp_timestamp_now(std::span<uint8_t, 8> out)
{
    osl_time t{0, 0};
    osl_get_time(&t);
    ntp_timestamp_from(t, out);
}
