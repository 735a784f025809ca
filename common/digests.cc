#include "libcrypto_legacy.h"

#include "digests.h"

#include "hmac_pad.h"
#include "secret_wipe.h"
#include "sha1_hmac.h"

void md5_over_parts(size_t count, const uint8_t *const addr[], const uint32_t len[],
                    uint8_t digest[16])
{
    MD5_CTX ctx;
    wipe_on_exit wipe_ctx(ctx);
    MD5_Init(&ctx);
    for (size_t i = 0; i < count; i++)
        MD5_Update(&ctx, addr[i], len[i]);
    MD5_Final(digest, &ctx);
}

void md4_over_parts(size_t count, const uint8_t *const addr[], const uint32_t len[],
                    uint8_t digest[16])
{
    MD4_CTX ctx;
    wipe_on_exit wipe_ctx(ctx);
    MD4_Init(&ctx);
    for (size_t i = 0; i < count; i++)
        MD4_Update(&ctx, addr[i], len[i]);
    MD4_Final(digest, &ctx);
}

void hmac_md5_parts(std::span<const uint8_t> key, size_t count, const uint8_t *const addr[],
                    const uint32_t len[], uint8_t mac[16])
{
    if (count > hmac_max_parts)
        return;

    uint8_t hashed_key[md5_len];
    uint8_t pad[hmac_block_len];
    wipe_on_exit wipe_key(hashed_key);
    wipe_on_exit wipe_pad(pad);

    if (key.size() > hmac_block_len) {
        const uint8_t *key_addr[1] = {key.data()};
        const uint32_t key_len[1] = {static_cast<uint32_t>(key.size())};
        md5_over_parts(1, key_addr, key_len, hashed_key);
        key = hashed_key;
    }

    const uint8_t *h_addr[hmac_max_parts + 1];
    uint32_t h_len[hmac_max_parts + 1];

    hmac_build_pad(pad, key, hmac_inner_byte);
    h_addr[0] = pad;
    h_len[0] = hmac_block_len;
    for (size_t i = 0; i < count; i++) {
        h_addr[i + 1] = addr[i];
        h_len[i + 1] = len[i];
    }
    md5_over_parts(count + 1, h_addr, h_len, mac);

    hmac_build_pad(pad, key, hmac_outer_byte);
    h_addr[1] = mac;
    h_len[1] = md5_len;
    md5_over_parts(2, h_addr, h_len, mac);
}

void hmac_md5_one(std::span<const uint8_t> key, std::span<const uint8_t> data, uint8_t mac[16])
{
    const uint8_t *addr[1] = {data.data()};
    const uint32_t len[1] = {static_cast<uint32_t>(data.size())};
    hmac_md5_parts(key, 1, addr, len, mac);
}
