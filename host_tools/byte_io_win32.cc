#include "byte_io.h"

// The run-time's own lock-free byte calls, which work on the stream's buffer.
size_t read_byte(FILE *in, unsigned char *byte)
{
    int c = _getc_nolock(in);
    if (c == EOF)
        return 0;
    *byte = static_cast<unsigned char>(c);
    return 1;
}

size_t write_byte(FILE *out, const unsigned char *byte)
{
    return _putc_nolock(*byte, out) == EOF ? 0 : 1;
}
