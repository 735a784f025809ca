#include "libcrypto_legacy.h"

#include "sha1_hmac.h"

#include "hmac_core.h"
#include "secret_wipe.h"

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

void pbkdf2_hmac_sha1(const char *passphrase, std::span<const uint8_t> ssid, int iterations,
                      std::span<uint8_t> out)
{
    uint8_t u[sha1_len];
    uint8_t t[sha1_len];
    wipe_on_exit wipe_u(u);
    wipe_on_exit wipe_t(t);

    size_t pos = 0;
    for (uint32_t i = 1; pos < out.size(); i++) {
        std::span<const uint8_t> password(reinterpret_cast<const uint8_t *>(passphrase),
                                          strlen(passphrase));
        // U1 = PRF(P, S || INT(i)), the block index most significant byte first.
        const uint8_t index[4] = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                  static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        const uint8_t *addr[2] = {ssid.data(), index};
        const uint32_t len[2] = {static_cast<uint32_t>(ssid.size()), sizeof index};
        hmac_sha1_parts(password, 2, addr, len, u);
        memcpy(t, u, sizeof t);

        // Uc = PRF(P, Uc-1); T = U1 xor U2 xor ... xor Uc.
        for (int c = 1; c < iterations; c++) {
            hmac_sha1_one(password, u, u);
            for (size_t k = 0; k < sha1_len; k++)
                t[k] ^= u[k];
        }

        size_t n = std::min(sha1_len, out.size() - pos);
        memcpy(out.data() + pos, t, n);
        pos += n;
    }
}
