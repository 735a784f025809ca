// DES under a 7-byte key and AES single-block wrappers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Spreads the 56 key bits over eight bytes, seven to a byte from the most
// significant bit down, and sets every byte's lowest bit (DES ignores it; no
// parity is computed).
void des_expand_key7(const uint8_t key[7], uint8_t out[8]);

// Encrypts one 8-byte block with DES (ECB) under the expanded 7-byte key.
void des_encrypt_block7(const uint8_t clear[8], const uint8_t key[7], uint8_t cypher[8]);

// An AES key schedule on the heap, built for one direction only.
struct aes_key_st;
using aes_handle = aes_key_st *;

// Builds a schedule from a 16-, 24- or 32-byte key. Returns the handle, which
// the caller gives back with the matching close routine, or null (nothing
// left allocated) for any other key length or when memory runs out.
aes_handle aes_enc_open(std::span<const uint8_t> key);
aes_handle aes_dec_open(std::span<const uint8_t> key);

void aes_enc_block(aes_handle handle, const uint8_t plain[16], uint8_t crypt[16]);
void aes_dec_block(aes_handle handle, const uint8_t crypt[16], uint8_t plain[16]);

// Wipe and free the schedule; a null handle is ignored.
void aes_enc_close(aes_handle handle);
void aes_dec_close(aes_handle handle);
