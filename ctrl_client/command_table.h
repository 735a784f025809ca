// The 41 command words of orvctl, in their fixed order. Each entry names the
// family routine that runs it and the columns that routine reads, so that
// dispatch, help and completion all come from this one table.
#pragma once

#include "ctrl_link.h"

#include <array>
#include <cstddef>

struct command_entry;

// A family routine: runs entry with the argc words after the command word.
// Returns 0 after a refusal, otherwise the result of send_command.
using command_fn = int (*)(const command_entry &entry, orv_ctrl *connection, int argc,
                           char *argv[]);

struct command_entry {
    const char *word;
    command_fn run;
    // Control command with "%s" where arguments go; missing ones are empty.
    const char *format = nullptr;
    int min_args = 0;    // fewer are refused with `invalid`
    int max_args = -1;   // more are refused with `invalid`; -1: no limit
    size_t buf_size = 0; // the command is built to fit buf_size with a terminator
    const char *invalid = nullptr;
    const char *too_long = nullptr;
    const char *no_args_text = nullptr; // printed instead of refusing when no argument
    const char *bad_second = nullptr;   // get_capability's second argument
};

inline constexpr size_t command_count = 41;

extern const std::array<command_entry, command_count> command_table;

// Family routines, exposed for the table.
int run_fixed(const command_entry &e, orv_ctrl *connection, int argc, char *argv[]);
int run_checked(const command_entry &e, orv_ctrl *connection, int argc, char *argv[]);
int run_truncated(const command_entry &e, orv_ctrl *connection, int argc, char *argv[]);
int run_response(const command_entry &e, orv_ctrl *connection, int argc, char *argv[]);
int run_status(const command_entry &e, orv_ctrl *connection, int argc, char *argv[]);
int run_get_capability(const command_entry &e, orv_ctrl *connection, int argc, char *argv[]);
int run_interface(const command_entry &e, orv_ctrl *connection, int argc, char *argv[]);
int run_help(const command_entry &e, orv_ctrl *connection, int argc, char *argv[]);
int run_license(const command_entry &e, orv_ctrl *connection, int argc, char *argv[]);
int run_quit(const command_entry &e, orv_ctrl *connection, int argc, char *argv[]);
