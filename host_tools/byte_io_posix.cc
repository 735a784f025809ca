#include "byte_io.h"

// The same as fread / fwrite of one item of size 1, which the C library
// itself expands this way in optimised C; C++ gets the out-of-line calls.
size_t read_byte(FILE *in, unsigned char *byte)
{
    int c = getc_unlocked(in);
    if (c == EOF)
        return 0;
    *byte = static_cast<unsigned char>(c);
    return 1;
}

size_t write_byte(FILE *out, const unsigned char *byte)
{
    return putc_unlocked(*byte, out) == EOF ? 0 : 1;
}
