#include "libcrypto_legacy.h"

#include "sha1_hmac.h"

#include "hmac_core.h"
#include "secret_wipe.h"
#include "sha1_state.h"

#include <algorithm>
#include <cstring>

void sha1_over_parts(size_t count, const uint8_t *const addr[], const uint32_t len[],
                     std::span<uint8_t, sha1_len> digest)
{
    SHA_CTX ctx;
    wipe_on_exit wipe_ctx(ctx);
    SHA1_Init(&ctx);
    for (size_t i = 0; i < count; i++)
        SHA1_Update(&ctx, addr[i], len[i]);
    SHA1_Final(digest.data(), &ctx);
}

void hmac_sha1_parts(std::span<const uint8_t> key, size_t count, const uint8_t *const addr[],
                     const uint32_t len[], std::span<uint8_t, sha1_len> mac)
{
    hmac_over_parts<sha1_len, sha1_over_parts>(key, count, addr, len, mac);
}

void hmac_sha1_one(std::span<const uint8_t> key, std::span<const uint8_t> data,
                   std::span<uint8_t, sha1_len> mac)
{
    const uint8_t *addr[1] = {data.data()};
    const uint32_t len[1] = {static_cast<uint32_t>(data.size())};
    hmac_sha1_parts(key, 1, addr, len, mac);
}

namespace
{

// The chaining state after one compression of the key's pad block, taken once
// per derivation: each HMAC of a 20-byte message then needs one compression
// for the inner and one for the outer hash instead of two each.
void pad_state(std::span<const uint8_t> key, uint8_t pad_byte, SHA_CTX &state)
{
    uint8_t pad[hmac_block_len];
    wipe_on_exit wipe_pad(pad);
    hmac_build_pad(pad, key, pad_byte);
    SHA1_Init(&state);
    SHA1_Update(&state, pad, sizeof pad);
}

// Compresses block (already padded) starting from state and writes the
// digest big-endian over the block's first 20 bytes.
void compress_into(const SHA_CTX &state, uint8_t block[hmac_block_len], SHA_CTX &scratch)
{
    scratch = state;
    SHA1_Transform(&scratch, block);
    sha1_state_bytes(scratch, std::span<uint8_t, 20>(block, 20));
}

} // namespace

void pbkdf2_hmac_sha1(const char *passphrase, std::span<const uint8_t> ssid, int iterations,
                      std::span<uint8_t> out)
{
    std::span<const uint8_t> password(reinterpret_cast<const uint8_t *>(passphrase),
                                      strlen(passphrase));
    uint8_t hashed_key[sha1_len];
    wipe_on_exit wipe_key(hashed_key);
    password = hmac_block_key<sha1_len, sha1_over_parts>(password, hashed_key);

    SHA_CTX inner;
    SHA_CTX outer;
    SHA_CTX scratch;
    wipe_on_exit wipe_inner(inner);
    wipe_on_exit wipe_outer(outer);
    wipe_on_exit wipe_scratch(scratch);
    pad_state(password, hmac_inner_byte, inner);
    pad_state(password, hmac_outer_byte, outer);

    // U in front, then SHA-1's padding of a message of one pad block and 20
    // bytes: the 0x80 marker and the length in bits, 672.
    uint8_t u[hmac_block_len] = {};
    u[sha1_len] = 0x80;
    u[hmac_block_len - 2] = (hmac_block_len + sha1_len) * 8 >> 8;
    u[hmac_block_len - 1] = static_cast<uint8_t>((hmac_block_len + sha1_len) * 8);
    uint8_t t[sha1_len];
    wipe_on_exit wipe_u(u);
    wipe_on_exit wipe_t(t);

    size_t pos = 0;
    for (uint32_t i = 1; pos < out.size(); i++) {
        // U1 = PRF(P, S || INT(i)), the block index most significant byte first.
        const uint8_t index[4] = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                  static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        scratch = inner;
        SHA1_Update(&scratch, ssid.data(), ssid.size());
        SHA1_Update(&scratch, index, sizeof index);
        SHA1_Final(u, &scratch);
        scratch = outer;
        SHA1_Update(&scratch, u, sha1_len);
        SHA1_Final(u, &scratch);
        memcpy(t, u, sizeof t);

        // Uc = PRF(P, Uc-1); T = U1 xor U2 xor ... xor Uc.
        for (int c = 1; c < iterations; c++) {
            compress_into(inner, u, scratch);
            compress_into(outer, u, scratch);
            for (size_t k = 0; k < sha1_len; k++)
                t[k] ^= u[k];
        }

        size_t n = std::min(sha1_len, out.size() - pos);
        memcpy(out.data() + pos, t, n);
        pos += n;
    }
}
