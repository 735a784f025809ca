// The command families: one routine per family, driven by the columns of a
// command-table entry. They reach the daemon only through the session layer
// and know nothing of the table they are listed in.
#pragma once

#include "ctrl_link.h"

#include <cstddef>
#include <span>

struct command_entry;

// What an argument of a command word completes to in the shell.
enum class arg_kind { none, network_id, network_variable, set_variable, interface, bssid };

// A family routine: runs entry with the words typed after the command word.
using command_fn = void (*)(const command_entry &entry, orv_ctrl *connection,
                            std::span<const char *const> args);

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
    // What the first and the second argument complete to; later ones to nothing.
    arg_kind first_arg = arg_kind::none;
    arg_kind second_arg = arg_kind::none;
};

void run_fixed(const command_entry &e, orv_ctrl *connection, std::span<const char *const> args);
void run_checked(const command_entry &e, orv_ctrl *connection, std::span<const char *const> args);
void run_truncated(const command_entry &e, orv_ctrl *connection, std::span<const char *const> args);
void run_response(const command_entry &e, orv_ctrl *connection, std::span<const char *const> args);
void run_status(const command_entry &e, orv_ctrl *connection, std::span<const char *const> args);
void run_get_capability(const command_entry &e, orv_ctrl *connection,
                        std::span<const char *const> args);
void run_interface(const command_entry &e, orv_ctrl *connection, std::span<const char *const> args);
void run_help(const command_entry &e, orv_ctrl *connection, std::span<const char *const> args);
void run_license(const command_entry &e, orv_ctrl *connection, std::span<const char *const> args);
void run_quit(const command_entry &e, orv_ctrl *connection, std::span<const char *const> args);
