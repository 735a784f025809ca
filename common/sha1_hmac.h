// Keyed-hash core of the helper code: SHA-1 over a part list, HMAC-SHA1
// (RFC 2104) and PBKDF2 (RFC 2898) with HMAC-SHA1, which with 4096 iterations
// and 32 bytes of output is the WPA passphrase-to-PSK mapping.
//
// A part list is a count and two parallel arrays, start addresses and byte
// lengths; the message is the concatenation of the parts in array order.
// Nothing here allocates or keeps state, every routine may run in several
// threads at once, and key-dependent intermediates are wiped before return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t sha1_len = 20;
// Most caller parts an HMAC routine takes; beyond it the call does nothing.
inline constexpr size_t hmac_max_parts = 5;

// SHA-1 of the concatenated parts; a count of 0 gives the empty message's digest.
void sha1_over_parts(size_t count, const uint8_t *const addr[], const uint32_t len[],
                     std::span<uint8_t, sha1_len> digest);

// HMAC-SHA1 of the concatenated parts under key. With more than 5 parts it
// returns at once and mac keeps its contents. Keys longer than the 64-byte
// block are hashed first. mac must not overlap the key; the parts are all
// read before mac is first written.
void hmac_sha1_parts(std::span<const uint8_t> key, size_t count, const uint8_t *const addr[],
                     const uint32_t len[], std::span<uint8_t, sha1_len> mac);

// HMAC-SHA1 of one buffer (shorter than 4 GiB).
void hmac_sha1_one(std::span<const uint8_t> key, std::span<const uint8_t> data,
                   std::span<uint8_t, sha1_len> mac);

// PBKDF2-HMAC-SHA1: the passphrase up to its NUL is the password, the ssid's
// raw bytes the salt. Fills all of out; an iteration count below 2 uses the
// first HMAC of every block alone.
void pbkdf2_hmac_sha1(const char *passphrase, std::span<const uint8_t> ssid, int iterations,
                      std::span<uint8_t> out);
