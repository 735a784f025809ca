// MD5 and MD4 over a part list, and HMAC-MD5 (RFC 2104). Part lists are as
// in sha1_hmac.h: a count and parallel arrays of addresses and byte lengths.
// No state, no allocation; key-dependent intermediates are wiped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr size_t md5_len = 16;
inline constexpr size_t md4_len = 16;

// Digest of the concatenated parts; there is no limit on the count.
void md5_over_parts(size_t count, const uint8_t *const addr[], const uint32_t len[],
                    std::span<uint8_t, md5_len> digest);
void md4_over_parts(size_t count, const uint8_t *const addr[], const uint32_t len[],
                    std::span<uint8_t, md4_len> digest);

// HMAC-MD5 of the concatenated parts under key. With more than 5 parts it
// returns at once and mac keeps its contents. mac must not overlap the key.
void hmac_md5_parts(std::span<const uint8_t> key, size_t count, const uint8_t *const addr[],
                    const uint32_t len[], std::span<uint8_t, md5_len> mac);

// HMAC-MD5 of one buffer (shorter than 4 GiB).
void hmac_md5_one(std::span<const uint8_t> key, std::span<const uint8_t> data,
                  std::span<uint8_t, md5_len> mac);
