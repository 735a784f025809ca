// The HMAC construction (RFC 2104) shared by HMAC-SHA1 and HMAC-MD5, over any
// digest that hashes a part list.
#pragma once

#include "secret_wipe.h"
#include "sha1_hmac.h"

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

template <size_t digest_len>
using digest_over_parts = void(size_t count, const uint8_t *const addr[], const uint32_t len[],
                               std::span<uint8_t, digest_len> digest);

// The key HMAC works with: key itself, or, when longer than a block, its
// digest, stored in hashed.
template <size_t digest_len, digest_over_parts<digest_len> over_parts>
std::span<const uint8_t> hmac_block_key(std::span<const uint8_t> key,
                                        std::span<uint8_t, digest_len> hashed)
{
    if (key.size() <= hmac_block_len)
        return key;
    const uint8_t *key_addr[1] = {key.data()};
    const uint32_t key_len[1] = {static_cast<uint32_t>(key.size())};
    over_parts(1, key_addr, key_len, hashed);
    return hashed;
}

// HMAC over the parts with the digest `over_parts` of digest_len bytes, as
// hmac_sha1_parts describes it. The inner digest goes to mac before the outer
// one is taken, so mac must not overlap the key.
template <size_t digest_len, digest_over_parts<digest_len> over_parts>
void hmac_over_parts(std::span<const uint8_t> key, size_t count, const uint8_t *const addr[],
                     const uint32_t len[], std::span<uint8_t, digest_len> mac)
{
    if (count > hmac_max_parts)
        return;

    uint8_t hashed_key[digest_len];
    uint8_t pad[hmac_block_len];
    wipe_on_exit wipe_key(hashed_key);
    wipe_on_exit wipe_pad(pad);

    key = hmac_block_key<digest_len, over_parts>(key, hashed_key);

    // The pad goes in front of the caller's parts, hence one slot more than they may use.
    const uint8_t *h_addr[hmac_max_parts + 1];
    uint32_t h_len[hmac_max_parts + 1];

    hmac_build_pad(pad, key, hmac_inner_byte);
    h_addr[0] = pad;
    h_len[0] = hmac_block_len;
    for (size_t i = 0; i < count; i++) {
        h_addr[i + 1] = addr[i];
        h_len[i + 1] = len[i];
    }
    over_parts(count + 1, h_addr, h_len, mac);

    hmac_build_pad(pad, key, hmac_outer_byte);
    h_addr[1] = mac.data();
    h_len[1] = digest_len;
    over_parts(2, h_addr, h_len, mac);
}
