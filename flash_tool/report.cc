#include "report.h"

#include "progress.h"

#include <cstdarg>

namespace
{

bool quiet = false;
std::FILE *summary_out = stdout;

} // namespace

void report_init(bool be_quiet, std::FILE *out)
{
    quiet = be_quiet;
    summary_out = out;
}

void report_summary(const char *format, ...)
{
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
    std::fprintf(stderr, "norflash: %s\n", text.c_str());
}
