/*
 * Holds the quiet flag, the two streams and the usage text set by report_init, which main calls
 * twice. A summary is dropped when quiet, but messages never are. Each output first calls
 * progress_end so the text starts on its own line.
 */
#include "report.h"

#include "progress.h"

#include <cstdarg>
#include <utility>

namespace
{

bool quiet = false;
std::FILE *summary_out = stdout;
std::FILE *message_out = stderr;
std::string usage;

} // namespace

void report_init(bool be_quiet, std::FILE *summary, std::FILE *messages, std::string usage_text)
{
    quiet = be_quiet;
    summary_out = summary;
    message_out = messages;
    usage = std::move(usage_text);
}

void report_summary(const char *format, ...)
{
    // This runs before the quiet check, so a summary always ends a showing progress line.
    progress_end();
    if (quiet)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(summary_out, format, args);
    va_end(args);
    std::fputc('\n', summary_out);
    std::fflush(summary_out);
}

void report_message(const std::string &text)
{
    progress_end();
    std::fprintf(message_out, "norflash: %s\n", text.c_str());
    std::fflush(message_out);
}

void report_usage(const std::string &why)
{
    report_message(why);
    std::fputs(usage.c_str(), message_out);
}
