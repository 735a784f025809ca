// Where norflash's bytes come from and go to: a file, or "-" for standard
// input and output. Sizes come from the file's size, never from reading it.
// A wait on a stream (a pipe that stalls, a FIFO without its other end)
// ends when a stop signal comes: the call fails with "stopped by SIG..."
// in its error, and stop_signal() tells it apart from other failures.
#pragma once

#include "sizetag_image.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

struct Input {
    int fd = -1;
    std::string name;
    std::optional<uint64_t> size; // a regular file's size; empty for a stream
    uint64_t consumed = 0;
};

// @path, or standard input for "-".
std::optional<Input> input_open(const std::string &path, std::string &error);
// Fills @bytes from @in; false if it ends first or fails, saying so in @error.
bool input_read(Input &in, std::span<uint8_t> bytes, std::string &error);
// Whether anything is left to read (one byte is taken to find out); false
// also when a stop came first.
bool input_has_more(Input &in);
void input_close(Input &in);

struct Output {
    int fd = -1;
    std::string name;
    bool created = false; // a regular file this run made, at name
    std::pair<dev_t, ino_t> file{};
    bool stream = true; // no regular file: a write may wait (a pipe, a terminal)
};

// @path, made if it is not there, or standard output for "-".
std::optional<Output> output_open(const std::string &path, std::string &error);
bool output_write(Output &out, std::span<const uint8_t> bytes, std::string &error);
// Closes @out. An output not @completed is removed if this run created it
// as a regular file and the name still leads to that file; anything that
// was there before (a file, a device, a FIFO, a link) is left as it is.
bool output_close(Output &out, bool completed, std::string &error);
