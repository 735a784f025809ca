/*
 * Computes MD5 and MD4 by feeding each listed part to a libcrypto context that is wiped on return.
 * HMAC-MD5 instantiates the shared hmac_over_parts template with md5_over_parts as its digest.
 */
#include "libcrypto_legacy.h"

#include "digests.h"

#include "hmac_core.h"
#include "secret_wipe.h"

void md5_over_parts(size_t count, const uint8_t *const addr[], const uint32_t len[],
                    std::span<uint8_t, md5_len> digest)
{
    MD5_CTX ctx;
    wipe_on_exit wipe_ctx(ctx);
    MD5_Init(&ctx);
    // Each part length is a uint32_t passed as is to the update call; a zero count hashes the
    // empty input.
    for (size_t i = 0; i < count; i++)
        MD5_Update(&ctx, addr[i], len[i]);
    MD5_Final(digest.data(), &ctx);
}

void md4_over_parts(size_t count, const uint8_t *const addr[], const uint32_t len[],
                    std::span<uint8_t, md4_len> digest)
{
    MD4_CTX ctx;
    wipe_on_exit wipe_ctx(ctx);
    MD4_Init(&ctx);
    for (size_t i = 0; i < count; i++)
        MD4_Update(&ctx, addr[i], len[i]);
    MD4_Final(digest.data(), &ctx);
}

void hmac_md5_parts(std::span<const uint8_t> key, size_t count, const uint8_t *const addr[],
                    const uint32_t len[], std::span<uint8_t, md5_len> mac)
{
    hmac_over_parts<md5_len, md5_over_parts>(key, count, addr, len, mac);
}

void hmac_md5_one(std::span<const uint8_t> key, std::span<const uint8_t> data,
                  std::span<uint8_t, md5_len> mac)
{
    const uint8_t *addr[1] = {data.data()};
    const uint32_t len[1] = {static_cast<uint32_t>(data.size())};
    hmac_md5_parts(key, 1, addr, len, mac);
}
