/*
 * Wraps libcrypto's DES and AES block calls. DES expands a 7-byte key to eight bytes and encrypts
 * one block in ECB mode, wiping the key, schedule and block copies on return. AES keys become heap
 * schedules through the shared aes_open template, one wrapper type per direction; a caller opens a
 * handle, runs block calls on it, then closes it to wipe and free the schedule.
 */
#include "libcrypto_legacy.h"

#include "ciphers.h"

#include "secret_wipe.h"

#include <climits>
#include <cstring>
#include <new>

// Output byte k holds seven consecutive key bits in bits 7..1, and bit 0 is forced to 1. E.g.
// key[0] = 0x01 with the rest 0 gives out[0] = 0x01 (bit 0 forced) and out[1] = 0x81, because
// key[0]'s low bit is carried to the top of the next byte.
void des_expand_key7(std::span<const uint8_t, 7> key, std::span<uint8_t, 8> out)
{
    unsigned prev = 0;
    for (unsigned k = 0; k < 7; k++) {
        // The low k bits of the previous key byte move to the top, and the cast drops the bits
        // shifted above bit 7.
        unsigned carried = k == 0 ? 0 : prev << (8 - k);
        out[k] = static_cast<uint8_t>(carried | (key[k] >> k) | 1);
        prev = key[k];
    }
    out[7] = static_cast<uint8_t>((key[6] << 1) | 1);
}

void des_encrypt_block7(std::span<const uint8_t, 8> clear, std::span<const uint8_t, 7> key,
                        std::span<uint8_t, 8> cypher)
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
    memcpy(in, clear.data(), sizeof in);
    des_expand_key7(key, full_key);
    DES_set_key(&full_key, &schedule);
    DES_ecb_encrypt(&in, &out, &schedule, DES_ENCRYPT);
    memcpy(cypher.data(), out, sizeof out);
}

// Each direction wraps the same libcrypto schedule in its own type.
struct aes_enc_schedule {
    AES_KEY key;
};
struct aes_dec_schedule {
    AES_KEY key;
};

namespace
{

using aes_key_setup = int (*)(const unsigned char *, int, AES_KEY *);

template <typename Schedule> Schedule *aes_open(std::span<const uint8_t> key, aes_key_setup setup)
{
    auto *schedule = new (std::nothrow) Schedule;
    if (schedule == nullptr)
        return nullptr;
    // The bit count is passed as an int, so a size whose product by 8 would not fit is refused
    // before the cast. libcrypto itself refuses any count other than 128, 192 or 256.
    if (key.size() > INT_MAX / 8 ||
        setup(key.data(), static_cast<int>(key.size() * 8), &schedule->key) != 0) {
        secret_wipe(schedule, sizeof *schedule);
        delete schedule;
        return nullptr;
    }
    return schedule;
}

template <typename Schedule> void aes_close(Schedule *schedule)
{
    if (schedule == nullptr)
        return;
    secret_wipe(schedule, sizeof *schedule);
    delete schedule;
}

} // namespace

aes_enc_handle aes_enc_open(std::span<const uint8_t> key)
{
    return aes_open<aes_enc_schedule>(key, AES_set_encrypt_key);
}

aes_dec_handle aes_dec_open(std::span<const uint8_t> key)
{
    return aes_open<aes_dec_schedule>(key, AES_set_decrypt_key);
}

void aes_enc_block(aes_enc_handle handle, std::span<const uint8_t, aes_block_len> plain,
                   std::span<uint8_t, aes_block_len> crypt)
{
    // handle is used without a null check, so it must come from a successful open.
    AES_encrypt(plain.data(), crypt.data(), &handle->key);
}

void aes_dec_block(aes_dec_handle handle, std::span<const uint8_t, aes_block_len> crypt,
                   std::span<uint8_t, aes_block_len> plain)
{
    AES_decrypt(crypt.data(), plain.data(), &handle->key);
}

void aes_enc_close(aes_enc_handle handle)
{
    aes_close(handle);
}

void aes_dec_close(aes_dec_handle handle)
{
    aes_close(handle);
}
