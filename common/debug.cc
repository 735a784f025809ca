/*
 * Prints level-filtered debug text and hex dumps to standard output. Every public routine drops
 * its output when its level is below debug_level. The sensitive dump routines take their hide flag
 * from debug_show_sensitive, and each dump routine hands that flag to one of two private printers.
 * Any output starts with the time when debug_timestamp is set.
 */
#include "debug.h"

#include "os_layer.h"

#include <cstdarg>
#include <cstdio>

int debug_level = 2;
int debug_timestamp = 0;
int debug_show_sensitive = 0;

namespace
{

constexpr size_t ascii_line_len = 16;

void print_time_prefix()
{
    if (debug_timestamp == 0)
        return;
    // Starting from zero means a failed clock read prints 0.000000.
    osl_time t{0, 0};
    osl_get_time(&t);
    printf("%ld.%06u: ", static_cast<long>(t.sec), static_cast<unsigned>(t.usec));
}

void dump_line(int level, const char *title, const uint8_t *data, size_t len, bool hide)
{
    if (level < debug_level)
        return;
    print_time_prefix();
    printf("%s - hexdump(len=%lu):", title, static_cast<unsigned long>(len));
    // Here the null check comes before the hide check, so a null pointer prints [NULL] even in the
    // sensitive form.
    if (data == nullptr) {
        printf(" [NULL]");
    } else if (hide) {
        printf(" [REMOVED]");
    } else {
        for (size_t i = 0; i < len; i++)
            printf(" %02x", data[i]);
    }
    printf("\n");
}

void dump_ascii(int level, const char *title, const uint8_t *data, size_t len, bool hide)
{
    if (level < debug_level)
        return;
    print_time_prefix();
    const unsigned long shown_len = len;
    // Unlike dump_line, hiding wins over a null pointer.
    if (hide) {
        printf("%s - hexdump_ascii(len=%lu): [REMOVED]\n", title, shown_len);
        return;
    }
    if (data == nullptr) {
        printf("%s - hexdump_ascii(len=%lu): [NULL]\n", title, shown_len);
        return;
    }
    printf("%s - hexdump_ascii(len=%lu):\n", title, shown_len);
    for (size_t pos = 0; pos < len; pos += ascii_line_len) {
        // n is the number of bytes on this line. For len 20 the second line has n = 4, and the
        // padding loops add 12 blank hex cells and 12 spaces so the ASCII column lines up.
        const size_t n = len - pos < ascii_line_len ? len - pos : ascii_line_len;
        const uint8_t *line = data + pos;
        printf("    ");
        for (size_t i = 0; i < n; i++)
            printf(" %02x", line[i]);
        for (size_t i = n; i < ascii_line_len; i++)
            printf("   ");
        printf("   ");
        for (size_t i = 0; i < n; i++)
            putchar(line[i] >= 0x20 && line[i] <= 0x7e ? line[i] : '_');
        for (size_t i = n; i < ascii_line_len; i++)
            putchar(' ');
        printf("\n");
    }
}

} // namespace

void debug_print(int level, const char *fmt, ...)
{
    if (level < debug_level)
        return;
    print_time_prefix();
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    printf("\n");
}

void hexdump(int level, const char *title, const uint8_t *data, size_t len)
{
    dump_line(level, title, data, len, false);
}

void hexdump_sensitive(int level, const char *title, const uint8_t *data, size_t len)
{
    dump_line(level, title, data, len, debug_show_sensitive == 0);
}

void hexdump_ascii(int level, const char *title, const uint8_t *data, size_t len)
{
    dump_ascii(level, title, data, len, false);
}

void hexdump_ascii_sensitive(int level, const char *title, const uint8_t *data, size_t len)
{
    dump_ascii(level, title, data, len, debug_show_sensitive == 0);
}
