// How far norflash's work is. On a terminal one line for the whole
// command, rewritten in place: percent, bytes, rate, blocks erased and
// words programmed. With --progress-fd N, descriptor N gets one line per
// block, "PERCENT DONE TOTAL\n", the last at 100 once the command succeeds.
#pragma once

#include <cstdint>
#include <cstdio>

// @line: show the line on @line_out (a terminal, and not -q); @progress_fd
// is -1 for none.
void progress_init(bool line, int progress_fd, std::FILE *line_out);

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
