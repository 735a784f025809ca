// What norflash says apart from its progress: the closing summary, to
// standard output or to standard error when standard output carries data,
// and its messages on standard error. Each first ends a progress line.
#pragma once

#include <cstdio>
#include <string>

// @quiet (-q): no summary; messages still go out, to @message_out, and a
// usage error's reason with @usage after it.
void report_init(bool quiet, std::FILE *summary_out, std::FILE *message_out = stderr,
                 std::string usage = {});

// The closing summary line.
void report_summary(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "norflash: TEXT" on standard error.
void report_message(const std::string &text);
// A command line norflash cannot take: why, then the usage.
void report_usage(const std::string &why);
