/*
 * Derives key material from HMAC-SHA1, HMAC-MD5 and raw SHA-1 compressions. Each routine builds
 * one part list whose entries point at a local counter, length or previous block, so changing
 * those locals changes the next HMAC input without rebuilding the list. Blocks are cut to the
 * requested length, and intermediates are wiped on return.
 */
#include "libcrypto_legacy.h"

#include "prf.h"

#include "digests.h"
#include "secret_wipe.h"
#include "sha1_hmac.h"
#include "sha1_state.h"

#include <algorithm>
#include <cstring>

namespace
{

const uint8_t *label_bytes(const char *label)
{
    return reinterpret_cast<const uint8_t *>(label);
}

} // namespace

// Block i is HMAC-SHA1(key, label, 0x00, data, i) for i = 0, 1, and so on. For 48 output bytes,
// blocks 0 and 1 fill bytes 0-39 and block 2 supplies the last 8 through last.
void prf_80211_sha1(std::span<const uint8_t> key, const char *label, std::span<const uint8_t> data,
                    std::span<uint8_t> out)
{
    if (out.empty())
        return;

    const uint8_t zero = 0;
    uint8_t counter = 0;
    uint8_t last[sha1_len];
    wipe_on_exit wipe_last(last);

    const uint8_t *addr[4] = {label_bytes(label), &zero, data.data(), &counter};
    const uint32_t len[4] = {static_cast<uint32_t>(strlen(label)), 1,
                             static_cast<uint32_t>(data.size()), 1};

    size_t pos = 0;
    while (out.size() - pos >= sha1_len) {
        hmac_sha1_parts(key, 4, addr, len, out.subspan(pos).first<sha1_len>());
        pos += sha1_len;
        counter++;
    }
    if (pos < out.size()) {
        hmac_sha1_parts(key, 4, addr, len, last);
        memcpy(out.data() + pos, last, out.size() - pos);
    }
}

// Block n is HMAC-SHA1 of the previous block, the label with its NUL, the seed, the length as two
// big-endian bytes, and n. Part 0 is empty for the first block. For 30 bytes (length 00 1e),
// counter 1 gives 20 bytes and counter 2 the last 10.
void tprf_sha1(std::span<const uint8_t> key, const char *label, std::span<const uint8_t> seed,
               std::span<uint8_t> out)
{
    if (out.empty())
        return;

    uint8_t block[sha1_len];
    wipe_on_exit wipe_block(block);
    const uint8_t out_len[2] = {static_cast<uint8_t>(out.size() >> 8),
                                static_cast<uint8_t>(out.size())};
    uint8_t counter = 0;

    // The label's own NUL is the separator between label and seed.
    const uint8_t *addr[5] = {block, label_bytes(label), seed.data(), out_len, &counter};
    uint32_t len[5] = {0, static_cast<uint32_t>(strlen(label) + 1),
                       static_cast<uint32_t>(seed.size()), sizeof out_len, 1};

    size_t pos = 0;
    while (pos < out.size()) {
        counter++;
        hmac_sha1_parts(key, 5, addr, len, block);
        len[0] = sha1_len; // from now on each block starts with the one before
        size_t n = std::min(sha1_len, out.size() - pos);
        memcpy(out.data() + pos, block, n);
        pos += n;
    }
}

// XORs two streams: HMAC-MD5 keyed with the first half of the secret and HMAC-SHA1 keyed with the
// second. Each block is HMAC(A(i), label, seed), with A(i+1) = HMAC(A(i)). Separate positions use
// up 16- and 20-byte blocks at their own pace, so for 36 bytes MD5 blocks start at 0, 16 and 32
// and SHA-1 blocks at 0 and 20.
int prf_tls10(std::span<const uint8_t> secret, const char *label, std::span<const uint8_t> seed,
              std::span<uint8_t> out)
{
    // An odd secret length returns -1 and leaves out unwritten.
    if (secret.size() % 2 != 0)
        return -1;

    const size_t half = secret.size() / 2;
    const std::span<const uint8_t> s1 = secret.first(half);
    const std::span<const uint8_t> s2 = secret.subspan(half);

    uint8_t a_md5[md5_len];
    uint8_t a_sha1[sha1_len];
    uint8_t md5_block[md5_len];
    uint8_t sha1_block[sha1_len];
    wipe_on_exit wipe_a_md5(a_md5);
    wipe_on_exit wipe_a_sha1(a_sha1);
    wipe_on_exit wipe_md5_block(md5_block);
    wipe_on_exit wipe_sha1_block(sha1_block);

    // Slot 0 holds the stream's A(i) when a block is made; A(1) takes the label and seed alone.
    const uint8_t *addr[3] = {nullptr, label_bytes(label), seed.data()};
    uint32_t len[3] = {0, static_cast<uint32_t>(strlen(label)), static_cast<uint32_t>(seed.size())};
    hmac_md5_parts(s1, 2, addr + 1, len + 1, a_md5);
    hmac_sha1_parts(s2, 2, addr + 1, len + 1, a_sha1);

    size_t md5_pos = md5_len;
    size_t sha1_pos = sha1_len;
    for (size_t k = 0; k < out.size(); k++) {
        if (md5_pos == md5_len) {
            addr[0] = a_md5;
            len[0] = md5_len;
            hmac_md5_parts(s1, 3, addr, len, md5_block);
            // This runs after the block that needed A(i). Updating A in place works because
            // hmac_over_parts reads data fully in the inner digest before writing mac; only an
            // overlap with the key is barred.
            hmac_md5_one(s1, a_md5, a_md5);
            md5_pos = 0;
        }
        if (sha1_pos == sha1_len) {
            addr[0] = a_sha1;
            len[0] = sha1_len;
            hmac_sha1_parts(s2, 3, addr, len, sha1_block);
            hmac_sha1_one(s2, a_sha1, a_sha1);
            sha1_pos = 0;
        }
        out[k] = md5_block[md5_pos++] ^ sha1_block[sha1_pos++];
    }
    return 0;
}

int prf_fips186_2(std::span<const uint8_t> seed, std::span<uint8_t> out)
{
    constexpr size_t xkey_len = 20;
    constexpr size_t out_block_len = 2 * xkey_len;

    // XKEY is the first 20 bytes; the rest of the block takes part in every
    // compression but never changes.
    uint8_t block[64] = {};
    wipe_on_exit wipe_block(block);
    // A seed longer than 64 bytes is cut, and a shorter one leaves the rest of the block zero.
    if (!seed.empty())
        memcpy(block, seed.data(), std::min(seed.size(), sizeof block));

    // Output comes in 40-byte units and any remainder is left unwritten, so 100 bytes get 80
    // written and fewer than 40 get nothing.
    const size_t blocks = out.size() / out_block_len;
    if (blocks == 0)
        return 0;

    SHA_CTX ctx;
    wipe_on_exit wipe_ctx(ctx);
    for (size_t j = 0; j < blocks; j++) {
        for (size_t i = 0; i < 2; i++) {
            // w_i = G(t, XKEY): one SHA-1 compression from the standard
            // initial value, without padding or length.
            memset(&ctx, 0, sizeof ctx);
            ctx.h0 = 0x67452301;
            ctx.h1 = 0xefcdab89;
            ctx.h2 = 0x98badcfe;
            ctx.h3 = 0x10325476;
            ctx.h4 = 0xc3d2e1f0;
            SHA1_Transform(&ctx, block);

            uint8_t *w = out.data() + j * out_block_len + i * xkey_len;
            sha1_state_bytes(ctx, std::span<uint8_t, 20>(w, 20));

            // XKEY = (1 + XKEY + w_i) mod 2^160
            unsigned carry = 1;
            // Adds from the last, least significant byte up. 1 + 0xff + 0x01 = 0x101 stores 0x01
            // and carries 1, and a carry out of byte 0 is dropped, which gives the mod 2^160.
            for (size_t k = xkey_len; k-- > 0;) {
                carry += block[k] + w[k];
                block[k] = static_cast<uint8_t>(carry);
                carry >>= 8;
            }
        }
    }
    return 0;
}
