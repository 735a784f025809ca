// What norflash tells while it works: on a terminal one line per phase,
// rewritten in place with percent, bytes and rate; otherwise only the
// closing summary; with -q neither.
#pragma once

#include <cstdint>
#include <string_view>

enum class Verbosity { quiet, summary, terminal };

void progress_init(Verbosity verbosity);

// A phase ("reading", "erasing", "programming", "verifying") of
// @total_bytes begins; it ends with the next one or progress_end.
void progress_phase(std::string_view name, uint64_t total_bytes);
// The phase reached @done_bytes. Cheap to call often.
void progress_update(uint64_t done_bytes);
// Ends the progress line, if one is showing, before other output.
void progress_end();

// Prints the closing summary line unless quiet.
void progress_summary(const char *format, ...) __attribute__((format(printf, 1, 2)));
