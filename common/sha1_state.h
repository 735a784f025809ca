// The digest held in a SHA-1 state after SHA1_Transform, for the routines
// that run the compression themselves (PBKDF2 from cached pad states, the
// FIPS 186-2 generator from the bare initial value).
#pragma once

#include "libcrypto_legacy.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Writes the five chaining words of state big-endian, as SHA-1 outputs them.
inline void sha1_state_bytes(const SHA_CTX &state, std::span<uint8_t, 20> out)
{
    const SHA_LONG h[5] = {state.h0, state.h1, state.h2, state.h3, state.h4};
    for (size_t k = 0; k < 5; k++) {
        out[4 * k] = static_cast<uint8_t>(h[k] >> 24);
        out[4 * k + 1] = static_cast<uint8_t>(h[k] >> 16);
        out[4 * k + 2] = static_cast<uint8_t>(h[k] >> 8);
        out[4 * k + 3] = static_cast<uint8_t>(h[k]);
    }
}
