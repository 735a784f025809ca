// Debug output on standard output: messages filtered by level, optionally
// prefixed with the time, and hex dumps that can hide secret bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Process-wide settings, read here and set (if at all) by the program.
extern int debug_level;          // print only messages of at least this level (2)
extern int debug_timestamp;      // nonzero: start each message with "sec.usec: " (0)
extern int debug_show_sensitive; // nonzero: the sensitive dumps show their bytes (0)

// The formatted message and a newline.
void debug_print(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// "title - hexdump(len=N):" and the bytes as " %02x" on one line; " [NULL]"
// for a null pointer. The sensitive form prints " [REMOVED]" instead of the
// bytes unless debug_show_sensitive is set.
void hexdump(int level, const char *title, const uint8_t *data, size_t len);
void hexdump_sensitive(int level, const char *title, const uint8_t *data, size_t len);

// "title - hexdump_ascii(len=N):" and then 16 bytes a line, in hex and as
// printable characters ("_" for the others). The sensitive form prints a
// single "[REMOVED]" line unless debug_show_sensitive is set, null or not.
void hexdump_ascii(int level, const char *title, const uint8_t *data, size_t len);
void hexdump_ascii_sensitive(int level, const char *title, const uint8_t *data, size_t len);
