// orvctl's session with the daemon: the client state, connecting and
// attaching, the path by which a command reaches the daemon, and the one path
// by which replies, events and messages reach the user. Everything above it
// (the command families, the entry, the shell and the monitor) talks to the
// daemon and to the user through these routines; nothing here knows of the
// commands.
#pragma once

#include "ctrl_link.h"

#include <cstddef>
#include <string>
#include <string_view>

// Process-wide client state, shared by the entry, the shell and the monitor.
extern orv_ctrl *conn;           // the current connection, or nullptr
extern char *iface_name;         // selected interface (malloc'ed), or nullptr
extern const char *socket_dir;   // per-interface socket directory (not owned)
extern int attached;             // 1 while conn is registered for events
extern int quit_flag;            // ends the shell and the monitor; only ever set
extern const char *action_path;  // -a
extern const char *pidfile_path; // -P

inline constexpr const char *default_socket_dir = "/var/run/orvd";
// Room for one reply of the daemon.
inline constexpr size_t reply_buf_size = 2048;

// What passes through the output sink.
enum class out_kind {
    reply,   // a reply of the daemon, as it came
    event,   // an unsolicited message of the daemon, without a line feed
    message, // orvctl's own words, with their line feed
};

// Where output goes: one routine per mode, chosen with set_output. The text
// is not terminated.
using output_sink = void (*)(out_kind kind, std::string_view text);

// The one way out for everything shown: hands text to the current sink.
void show(out_kind kind, std::string_view text);
// An own message, formatted as printf does, through show.
void show_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Makes sink the current one (nullptr: print_output) and returns the one
// it replaces.
output_sink set_output(output_sink sink);

// The sink of one-shot runs and of the shell between prompts, and what every
// other sink uses to reach the terminal: writes text to standard output, an
// event with a line feed after it. Text from the daemon reaches standard
// output only here.
void print_output(out_kind kind, std::string_view text);

// The sink while a completion asks the daemon: keeps everything, in order.
void keep_output(out_kind kind, std::string_view text);
// Hands what keep_output kept to the current sink, oldest first, and forgets it.
void show_kept();

// Opens "<socket_dir>/<name>" and stores the result in conn, even when that
// is nullptr. With no name (or no memory) returns nullptr and leaves conn
// alone. Does not attach.
orv_ctrl *connect_iface(const char *name);
// The same for a socket path of the daemon (-g).
orv_ctrl *connect_path(const char *path);

// Registers conn for events: sets attached and returns 0, or returns -1 (-2
// when the daemon did not answer in time) with attached unchanged; the first
// failure after each loss of the registration prints "Warning: Failed to
// attach to orvd.", later ones are silent.
int attach_or_warn();

// Detaches if attached, closes conn (removing its socket file) and clears it.
void drop_connection();

// Drops conn and reopens it with iface_name; on success says so and attaches.
// Silent when the daemon is still away.
void reconnect_iface();

// Sends text over conn and waits for the reply (in *reply when given). Events
// arriving meanwhile go to show. Returns 0, -1 (not connected, or the send or
// receive failed) or -2 (timed out); prints nothing.
int request(const char *text, std::string *reply);

// Sends text over connection and prints the reply when print is set;
// unsolicited messages arriving meanwhile are shown first. Returns 0, -1 (not
// connected, or failed) or -2 (timed out); the messages for those are
// printed here.
int send_command(orv_ctrl *connection, const char *text, int print);

// 1 if a request went unanswered since the last call, which clears it: the
// daemon's silence is known without asking again.
int take_unanswered();
