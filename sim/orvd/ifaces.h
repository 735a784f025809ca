// The set of control sockets: interfaces made at start or by INTERFACE_ADD,
// removed by INTERFACE_REMOVE, and all of them taken away and brought back
// by the steering channel.
#pragma once

#include "daemon_state.h"

#include <string>
#include <string_view>

// 1 to 64 characters, no '/', not beginning with '.', printable ASCII.
bool valid_iface_name(std::string_view name);

// Makes an interface with its socket at sock_path (its directory is made if
// missing), after reading its configuration file if conf_path is not empty. Returns it, or nullptr
// with `why` set (nothing is left behind).
Iface *add_iface(const std::string &name, const std::string &sock_path,
                 const std::string &conf_path, std::string &why);

// Makes the global socket at path. Returns false with a message on standard
// error.
bool add_global_socket(const std::string &path);

// Every socket: the interfaces' in creation order, then the global one.
std::vector<CtrlSocket *> all_sockets();

// The socket with that descriptor, or with that label ("@global" names the
// global socket before any interface); nullptr if none.
CtrlSocket *socket_by_fd(int fd);
CtrlSocket *socket_by_label(std::string_view label);

// The interface a command received on sock is for: the socket's own, or the
// first interface for the global socket. nullptr if there is none.
Iface *iface_behind(const CtrlSocket &sock);

// Sends an event, at once, to every attached client of every socket, once.
void send_event_everywhere(std::string_view text);

// Removes an interface's socket file at once and the rest once the reply to
// the current command is out: finish_iface_removals() then tells its clients
// the interface is going, closes its socket and forgets it.
void remove_iface_later(Iface &ifc);
void finish_iface_removals();

// Closes every socket and removes its file (interfaces and state are kept),
// or binds them all again. bring_all_back returns false if any socket could
// not be bound again.
void take_all_away();
bool bring_all_back();

// Closes every socket and removes its file, for the end of the program.
void close_all_sockets();

// Makes directory `path` if it is missing (its parent must exist). Returns
// false with a message on standard error if it can be neither found nor made.
// remove_made_dirs() removes, at the end, those it made that are empty again.
bool ensure_dir(const std::string &path);
void remove_made_dirs();
