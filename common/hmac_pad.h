// The HMAC key pad shared by the HMAC-SHA1 and HMAC-MD5 routines (RFC 2104).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

inline constexpr size_t hmac_block_len = 64;
inline constexpr uint8_t hmac_inner_byte = 0x36;
inline constexpr uint8_t hmac_outer_byte = 0x5c;

// The key (at most one block long) zero-padded to a block, every byte XORed
// with pad_byte.
inline void hmac_build_pad(uint8_t pad[hmac_block_len], std::span<const uint8_t> key,
                           uint8_t pad_byte)
{
    // Past the key the padding zeros XOR to the pad byte itself.
    memset(pad, pad_byte, hmac_block_len);
    for (size_t i = 0; i < key.size(); i++)
        pad[i] ^= key[i];
}
