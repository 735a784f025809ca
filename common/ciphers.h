// DES under a 7-byte key and AES single-block wrappers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Spreads the 56 key bits over eight bytes, seven to a byte from the most
// significant bit down, and sets every byte's lowest bit (DES ignores it; no
// parity is computed).
void des_expand_key7(std::span<const uint8_t, 7> key, std::span<uint8_t, 8> out);

// Encrypts one 8-byte block with DES (ECB) under the expanded 7-byte key.
void des_encrypt_block7(std::span<const uint8_t, 8> clear, std::span<const uint8_t, 7> key,
                        std::span<uint8_t, 8> cypher);

inline constexpr size_t aes_block_len = 16;

// An AES key schedule on the heap, built for one direction only. The two
// directions are distinct types, so a schedule cannot reach the other
// direction's routines.
struct aes_enc_schedule;
struct aes_dec_schedule;
using aes_enc_handle = aes_enc_schedule *;
using aes_dec_handle = aes_dec_schedule *;

// Builds a schedule from a 16-, 24- or 32-byte key. Returns the handle, which
// the caller gives back with the matching close routine, or null (nothing
// left allocated) for any other key length or when memory runs out.
aes_enc_handle aes_enc_open(std::span<const uint8_t> key);
aes_dec_handle aes_dec_open(std::span<const uint8_t> key);

void aes_enc_block(aes_enc_handle handle, std::span<const uint8_t, aes_block_len> plain,
                   std::span<uint8_t, aes_block_len> crypt);
void aes_dec_block(aes_dec_handle handle, std::span<const uint8_t, aes_block_len> crypt,
                   std::span<uint8_t, aes_block_len> plain);

// Wipe and free the schedule; a null handle is ignored.
void aes_enc_close(aes_enc_handle handle);
void aes_dec_close(aes_dec_handle handle);
