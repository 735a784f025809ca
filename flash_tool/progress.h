// What norflash tells while it works. On a terminal one line for the whole
// command, rewritten in place: percent, bytes, rate, blocks erased and
// words programmed. With --progress-fd N, descriptor N gets one line per
// block, "PERCENT DONE TOTAL\n", the last at 100 once the command succeeds.
// The closing summary goes to standard output, or to standard error when
// standard output carries data; -q keeps the line and the summary quiet.
#pragma once

#include <cstdint>
#include <cstdio>

enum class Verbosity { quiet, summary, terminal };

void progress_init(Verbosity verbosity, int progress_fd, std::FILE *summary_out);

// The command's work of @total_bytes begins.
void progress_start(uint64_t total_bytes);
// @done_bytes of it are done; cheap to call often. @step_end: a block is
// finished, which --progress-fd reports.
void progress_update(uint64_t done_bytes, bool step_end = false);
void progress_counts(uint64_t blocks_erased, uint64_t words_programmed);
// The command succeeded: the last line at 100.
void progress_finish();
// Ends the progress line, if one is showing, before other output.
void progress_end();

// Prints the closing summary line unless quiet.
void progress_summary(const char *format, ...) __attribute__((format(printf, 1, 2)));
