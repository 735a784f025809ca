// What norflash says apart from its progress: the closing summary, to
// standard output or to standard error when standard output carries data,
// and its messages on standard error. Each first ends a progress line.
#pragma once

#include <cstdio>
#include <string>

// @quiet (-q): no summary; messages still go out.
void report_init(bool quiet, std::FILE *summary_out);

// The closing summary line.
void report_summary(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "norflash: TEXT" on standard error.
void report_message(const std::string &text);
