#include "libcrypto_legacy.h"

#include "ciphers.h"

#include "secret_wipe.h"

#include <climits>
#include <cstring>
#include <new>

void des_expand_key7(const uint8_t key[7], uint8_t out[8])
{
    unsigned prev = 0;
    for (unsigned k = 0; k < 7; k++) {
        unsigned carried = k == 0 ? 0 : prev << (8 - k);
        out[k] = static_cast<uint8_t>(carried | (key[k] >> k) | 1);
        prev = key[k];
    }
    out[7] = static_cast<uint8_t>((key[6] << 1) | 1);
}

void des_encrypt_block7(const uint8_t clear[8], const uint8_t key[7], uint8_t cypher[8])
{
    DES_cblock full_key;
    DES_key_schedule schedule;
    wipe_on_exit wipe_key(full_key);
    wipe_on_exit wipe_schedule(schedule);

    // libcrypto's block type drops the const, so the clear block goes through a copy.
    DES_cblock in;
    DES_cblock out;
    wipe_on_exit wipe_in(in);
    wipe_on_exit wipe_out(out);
    memcpy(in, clear, sizeof in);
    des_expand_key7(key, full_key);
    DES_set_key(&full_key, &schedule);
    DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
    memcpy(cypher, out, sizeof out);
}

namespace
{

using aes_key_setup = int (*)(const unsigned char *, int, AES_KEY *);

aes_handle aes_open(std::span<const uint8_t> key, aes_key_setup setup)
{
    auto *schedule = new (std::nothrow) AES_KEY;
    if (schedule == nullptr)
        return nullptr;
    if (key.size() > INT_MAX / 8 ||
        setup(key.data(), static_cast<int>(key.size() * 8), schedule) != 0) {
        secret_wipe(schedule, sizeof *schedule);
        delete schedule;
        return nullptr;
    }
    return schedule;
}

void aes_close(aes_handle handle)
{
    if (handle == nullptr)
        return;
    secret_wipe(handle, sizeof(AES_KEY));
    delete handle;
}

} // namespace

aes_handle aes_enc_open(std::span<const uint8_t> key)
{
    return aes_open(key, AES_set_encrypt_key);
}

aes_handle aes_dec_open(std::span<const uint8_t> key)
{
    return aes_open(key, AES_set_decrypt_key);
}

void aes_enc_block(aes_handle handle, const uint8_t plain[16], uint8_t crypt[16])
{
    AES_encrypt(plain, crypt, handle);
}

void aes_dec_block(aes_handle handle, const uint8_t crypt[16], uint8_t plain[16])
{
    AES_decrypt(crypt, plain, handle);
}

void aes_enc_close(aes_handle handle)
{
    aes_close(handle);
}

void aes_dec_close(aes_handle handle)
{
    aes_close(handle);
}
