// One byte per call through the C run-time's buffered streams. The tool is
// single-threaded, so where the run-time offers byte calls that skip the
// stream lock, the build picks them: the lock costs far more than the copy.
#pragma once

#include <cstdio>

// As fread / fwrite of one item of size 1: 1 when the byte moved, else 0,
// with the stream's end-of-file and error indicators set the same way.
size_t read_byte(FILE *in, unsigned char *byte);
size_t write_byte(FILE *out, const unsigned char *byte);
