// Keyed pseudo-random functions built on HMAC-SHA1 and HMAC-MD5, and the
// FIPS 186-2 generator. Labels are NUL-terminated texts; keys, data, seeds
// and secrets are byte strings shorter than 4 GiB. The output buffer must not
// overlap the key. No state, no allocation; intermediates are wiped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// IEEE 802.11i PRF: block i = HMAC-SHA1(key, label || 0 || data || i), the
// blocks concatenated and cut to out.size() bytes. The block counter is one
// byte: at most 5120 bytes of output.
void prf_80211_sha1(std::span<const uint8_t> key, const char *label, std::span<const uint8_t> data,
                    std::span<uint8_t> out);

// T-PRF of RFC 4851: with S = label || 0 || seed and L = out.size(),
// T1 = HMAC-SHA1(key, S || L || 0x01), Tn = HMAC-SHA1(key, Tn-1 || S || L || n).
// The counter is one byte: at most 5100 bytes of output.
void tprf_sha1(std::span<const uint8_t> key, const char *label, std::span<const uint8_t> seed,
               std::span<uint8_t> out);

// TLS 1.0 PRF of RFC 2246: P_MD5(S1, label || seed) xor P_SHA-1(S2, label || seed)
// with S1 and S2 the two halves of the secret. Returns 0, or -1 without
// touching out when the secret has an odd length (RFC 2246 would share the
// middle byte; such secrets are refused).
int prf_tls10(std::span<const uint8_t> secret, const char *label, std::span<const uint8_t> seed,
              std::span<uint8_t> out);

// FIPS 186-2 general-purpose generator (change notice 1, b = 160, no XSEED),
// keyed by the first 64 bytes of the seed. Writes the largest multiple of 40
// bytes that fits in out and leaves the rest untouched. Returns 0.
int prf_fips186_2(std::span<const uint8_t> seed, std::span<uint8_t> out);
