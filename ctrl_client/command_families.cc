// One routine per command family, driven by the columns of the command table.
#include "command_table.h"
#include "commands.h"
#include "texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace
{

void print_line(const char *msg)
{
    printf("%s\n", msg);
}

bool count_ok(const command_entry &e, int argc)
{
    return argc >= e.min_args && (e.max_args < 0 || argc <= e.max_args);
}

// Puts the arguments in place of the format's "%s" markers, in order; missing
// arguments leave the place empty. Returns how many markers there were.
int expand(std::string &out, std::string_view format, int argc, char *const argv[])
{
    int used = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            if (used < argc)
                out += argv[used];
            used++;
            i++;
        } else {
            out += format[i];
        }
    }
    return used;
}

int send(orv_ctrl *connection, const std::string &cmd)
{
    return send_command(connection, cmd.c_str(), 1);
}

} // namespace

int run_fixed(const command_entry &e, orv_ctrl *connection, int, char *[])
{
    return send_command(connection, e.format, 1);
}

// One-argument and counted words: the exact count, and a command of at most
// buf_size - 2 characters.
int run_checked(const command_entry &e, orv_ctrl *connection, int argc, char *argv[])
{
    if (argc == 0 && e.no_args_text != nullptr) {
        fputs(e.no_args_text, stdout);
        return 0;
    }
    if (!count_ok(e, argc)) {
        print_line(e.invalid);
        return 0;
    }
    std::string cmd;
    expand(cmd, e.format, argc, argv);
    if (cmd.size() > e.buf_size - 2) {
        print_line(e.too_long);
        return 0;
    }
    return send(connection, cmd);
}

// Words whose command is silently cut to fit buf_size with its terminator.
int run_truncated(const command_entry &e, orv_ctrl *connection, int argc, char *argv[])
{
    if (!count_ok(e, argc)) {
        print_line(e.invalid);
        return 0;
    }
    std::string cmd;
    expand(cmd, e.format, argc, argv);
    if (cmd.size() > e.buf_size - 1)
        cmd.resize(e.buf_size - 1);
    return send(connection, cmd);
}

// Response words: the format takes the first arguments, every further one is
// appended after a blank; the whole must fit buf_size with its terminator.
int run_response(const command_entry &e, orv_ctrl *connection, int argc, char *argv[])
{
    if (!count_ok(e, argc)) {
        print_line(e.invalid);
        return 0;
    }
    std::string cmd;
    int used = expand(cmd, e.format, argc, argv);
    for (int i = used; i < argc; ++i) {
        cmd += ' ';
        cmd += argv[i];
    }
    if (cmd.size() > e.buf_size - 1) {
        print_line(e.too_long);
        return 0;
    }
    return send(connection, cmd);
}

int run_status(const command_entry &e, orv_ctrl *connection, int argc, char *argv[])
{
    if (argc > 0 && strcmp(argv[0], "verbose") == 0)
        return send_command(connection, "STATUS-VERBOSE", 1);
    return send_command(connection, e.format, 1);
}

int run_get_capability(const command_entry &e, orv_ctrl *connection, int argc, char *argv[])
{
    if (!count_ok(e, argc)) {
        print_line(e.invalid);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "strict") != 0) {
        print_line(e.bad_second);
        return 0;
    }
    char strict[] = " strict";
    char *args[2] = {argv[0], argc == 2 ? strict : strict + sizeof strict - 1};
    std::string cmd;
    expand(cmd, e.format, 2, args);
    if (cmd.size() > e.buf_size - 1)
        cmd.resize(e.buf_size - 1);
    return send(connection, cmd);
}

int run_interface(const command_entry &e, orv_ctrl *connection, int argc, char *argv[])
{
    if (argc == 0) {
        print_line("Available interfaces:");
        return send_command(connection, e.format, 1);
    }
    drop_connection();
    char *name = strdup(argv[0]);
    free(iface_name);
    iface_name = name;
    if (connect_iface(iface_name) != nullptr) {
        printf("Connected to interface '%s.\n", iface_name);
        if (orv_ctrl_attach(conn) == 0)
            attached = 1;
        else
            print_line("Warning: Failed to attach to orvd.");
    } else {
        printf("Could not connect to interface '%s' - re-trying\n", argv[0]);
    }
    return 0;
}

int run_help(const command_entry &, orv_ctrl *, int, char *[])
{
    fputs(command_help_text, stdout);
    return 0;
}

int run_license(const command_entry &, orv_ctrl *, int, char *[])
{
    printf("%s\n\n%s\n", version_banner, licence_text);
    return 0;
}

int run_quit(const command_entry &, orv_ctrl *, int, char *[])
{
    quit_flag = 1;
    return 0;
}
