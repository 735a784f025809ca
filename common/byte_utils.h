// Hex and MAC-address text to bytes and back, a big-endian counter, a
// zero-filled allocation and the time as an NTP timestamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "hex_digits.h"
#include "os_layer.h"

// Converts the first 2 * count characters of text, two digits a byte and no
// separators. Returns 0, or -1 at the first pair that is not two hex digits;
// the bytes before it stay stored. Nothing past the failing digit is read.
int hex_to_bytes(const char *text, uint8_t *out, size_t count);

// Reads "xx:xx:xx:xx:xx:xx" (either case) from the start of text; what
// follows is not looked at. Returns 0, or -1 at the first fault with the
// bytes before it stored.
int mac_text_to_bytes(const char *text, std::span<uint8_t, 6> out);

// Adds one to the length-byte big-endian number; all 0xff wraps to all zero.
void increment_be_counter(uint8_t *bytes, int length);

// A zero-filled block from malloc (the caller frees it), or null.
void *alloc_zeroed(size_t size);

// Writes data as hex digit pairs into buf, as far as whole pairs and a NUL
// fit, and always leaves buf NUL-terminated (a pair cut by the end may leave
// its first digit). Returns the count of characters in whole pairs. A size of
// 0 writes nothing and returns 0.
int bytes_to_hex(char *buf, size_t size, const uint8_t *data, size_t len);
int bytes_to_hex_upper(char *buf, size_t size, const uint8_t *data, size_t len);

// The current time as an NTP timestamp: seconds since 1900 and the fraction
// in units of 2^-32 s, each 32 bits most significant byte first.
void ntp_timestamp_now(std::span<uint8_t, 8> out);
// The same for a given time.
void ntp_timestamp_from(osl_time t, std::span<uint8_t, 8> out);
