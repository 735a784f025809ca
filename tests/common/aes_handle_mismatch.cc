// Never built into a program: the tests compile it to show that each AES
// schedule reaches only its own direction's routines.
#include "ciphers.h"

void use_schedules(aes_enc_handle enc, aes_dec_handle dec, std::span<const uint8_t, 16> in,
                   std::span<uint8_t, 16> out)
{
#ifdef SWAP_DIRECTIONS
    aes_dec_block(enc, in, out);
    aes_enc_block(dec, in, out);
    aes_dec_close(enc);
    aes_enc_close(dec);
#else
    aes_enc_block(enc, in, out);
    aes_dec_block(dec, in, out);
    aes_enc_close(enc);
    aes_dec_close(dec);
#endif
}
