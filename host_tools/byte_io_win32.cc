#include "byte_io.h"

// msvcrt has no lock-free fread, so Windows pays for the lock.
size_t read_byte(FILE *in, unsigned char *byte)
{
    return std::fread(byte, 1, 1, in);
}

size_t write_byte(FILE *out, const unsigned char *byte)
{
    return std::fwrite(byte, 1, 1, out);
}
