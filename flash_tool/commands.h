// One function per norflash command; each returns the exit status.
#pragma once

#include "session.h"

#include <span>
#include <string_view>

struct CommandEntry {
    std::string_view name;
    std::string_view synopsis; // its arguments, a word each
    std::string_view help;     // a line feed starts each further line
    int (*run)(const Run &);
    bool data_to_stdout_at; // its last argument may be - for standard output
};

std::span<const CommandEntry> command_table();
// The command called @name; null if none is.
const CommandEntry *find_command(std::string_view name);

int cmd_info(const Run &run);
int cmd_write_image(const Run &run);
int cmd_read_image(const Run &run);
int cmd_verify_image(const Run &run);
int cmd_write(const Run &run);
int cmd_read(const Run &run);
int cmd_erase(const Run &run);
int cmd_recover(const Run &run);
