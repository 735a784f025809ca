// orvctl's session with the daemon: the client state, connecting and
// attaching, and the path by which a command reaches the daemon. Everything
// above it (the command families, the entry, the shell and the monitor) talks
// to the daemon through these routines; nothing here knows of the commands.
#pragma once

#include "ctrl_link.h"

#include <cstddef>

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

// Opens "<socket_dir>/<name>" and stores the result in conn, even when that
// is nullptr. With no name (or no memory) returns nullptr and leaves conn
// alone. Does not attach.
orv_ctrl *connect_iface(const char *name);

// Registers conn for events: sets attached and returns 0, or prints
// "Warning: Failed to attach to orvd." and returns -1 with attached unchanged.
int attach_or_warn();

// Detaches if attached, closes conn (removing its socket file) and clears it.
void drop_connection();

// Drops conn and reopens it with iface_name; on success says so and attaches.
// Silent when the daemon is still away.
void reconnect_iface();

// Sends text over connection and prints the reply when print is set;
// unsolicited messages arriving meanwhile are printed first, one a line.
// Returns 0, -1 (not connected, or failed) or -2 (timed out); the messages
// for those are printed here.
int send_command(orv_ctrl *connection, const char *text, int print);
