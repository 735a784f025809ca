// One routine per command family, driven by the columns of the command table.
#include "command_families.h"

#include "session.h"
#include "texts.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace
{

using words = std::span<const char *const>;

void print_line(const char *msg)
{
    show_message("%s\n", msg);
}

bool count_ok(const command_entry &e, words args)
{
    auto argc = static_cast<int>(args.size());
    return argc >= e.min_args && (e.max_args < 0 || argc <= e.max_args);
}

// Puts the arguments in place of the format's "%s" markers, in order; missing
// arguments leave the place empty. Returns how many markers there were.
size_t expand(std::string &out, std::string_view format, words args)
{
    size_t used = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            if (used < args.size())
                out += args[used];
            used++;
            i++;
        } else {
            out += format[i];
        }
    }
    return used;
}

void send_built(orv_ctrl *connection, const std::string &cmd)
{
    send_command(connection, cmd.c_str(), 1);
}

} // namespace

void run_fixed(const command_entry &e, orv_ctrl *connection, words)
{
    send_command(connection, e.format, 1);
}

// One-argument and counted words: the exact count, and a command of at most
// buf_size - 2 characters.
void run_checked(const command_entry &e, orv_ctrl *connection, words args)
{
    if (args.empty() && e.no_args_text != nullptr) {
        show(out_kind::message, e.no_args_text);
        return;
    }
    if (!count_ok(e, args)) {
        print_line(e.invalid);
        return;
    }
    std::string cmd;
    expand(cmd, e.format, args);
    if (cmd.size() > e.buf_size - 2) {
        print_line(e.too_long);
        return;
    }
    send_built(connection, cmd);
}

// Words whose command is silently cut to fit buf_size with its terminator.
void run_truncated(const command_entry &e, orv_ctrl *connection, words args)
{
    if (!count_ok(e, args)) {
        print_line(e.invalid);
        return;
    }
    std::string cmd;
    expand(cmd, e.format, args);
    if (cmd.size() > e.buf_size - 1)
        cmd.resize(e.buf_size - 1);
    send_built(connection, cmd);
}

// Response words: the format takes the first arguments, every further one is
// appended after a blank; the whole must fit buf_size with its terminator.
void run_response(const command_entry &e, orv_ctrl *connection, words args)
{
    if (!count_ok(e, args)) {
        print_line(e.invalid);
        return;
    }
    std::string cmd;
    size_t used = expand(cmd, e.format, args);
    for (size_t i = used; i < args.size(); ++i) {
        cmd += ' ';
        cmd += args[i];
    }
    if (cmd.size() > e.buf_size - 1) {
        print_line(e.too_long);
        return;
    }
    send_built(connection, cmd);
}

void run_status(const command_entry &e, orv_ctrl *connection, words args)
{
    if (!args.empty() && strcmp(args[0], "verbose") == 0)
        send_command(connection, "STATUS-VERBOSE", 1);
    else
        send_command(connection, e.format, 1);
}

void run_get_capability(const command_entry &e, orv_ctrl *connection, words args)
{
    if (!count_ok(e, args)) {
        print_line(e.invalid);
        return;
    }
    if (args.size() == 2 && strcmp(args[1], "strict") != 0) {
        print_line(e.bad_second);
        return;
    }
    const char *const filled[2] = {args[0], args.size() == 2 ? " strict" : ""};
    std::string cmd;
    expand(cmd, e.format, filled);
    if (cmd.size() > e.buf_size - 1)
        cmd.resize(e.buf_size - 1);
    send_built(connection, cmd);
}

void run_interface(const command_entry &e, orv_ctrl *connection, words args)
{
    if (args.empty()) {
        print_line("Available interfaces:");
        send_command(connection, e.format, 1);
        return;
    }
    drop_connection();
    char *name = strdup(args[0]);
    free(iface_name);
    iface_name = name;
    if (connect_iface(iface_name) != nullptr) {
        show_message("Connected to interface '%s.\n", iface_name);
        attach_or_warn();
    } else {
        show_message("Could not connect to interface '%s' - re-trying\n", args[0]);
    }
}

void run_help(const command_entry &, orv_ctrl *, words)
{
    show(out_kind::message, command_help_text);
}

void run_license(const command_entry &, orv_ctrl *, words)
{
    show_message("%s\n\n%s\n", version_banner, licence_text);
}

void run_quit(const command_entry &, orv_ctrl *, words)
{
    quit_flag = 1;
}
