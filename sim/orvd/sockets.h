// The control sockets: binding and removing them, sending replies and events
// without ever blocking on a slow client, and the lists of attached clients.
#pragma once

#include "daemon_state.h"

#include <string_view>

// Binds ifc's socket at ifc.sock_path. A socket file left there by a process
// that is gone is replaced; a live socket or any other kind of file is not.
// Returns 0, or -1 with a message on standard error.
int open_ctrl_socket(Iface &ifc);

// Closes the socket, removes its file and forgets its clients and anything
// still queued for them. Harmless on a socket that is away.
void close_ctrl_socket(Iface &ifc);

// Sends one datagram from ifc's socket to `to`. When the client's queue is
// full the datagram waits in the outbox, behind anything else queued for
// that client, so order is kept. A client whose socket has gone is dropped.
void send_datagram(Iface &ifc, const PeerAddr &to, std::string_view bytes);

// Sends "<2>" + text (or text as it is, when it already begins with "<") to
// every client attached to ifc and, for an interface, to every client attached
// to the global socket. While events are held (during a command) they wait
// until release_events().
void send_event(Iface &ifc, std::string_view text);

// The datagram of an event: text as it is when it begins with "<", else
// "<2>" + text.
std::string event_bytes(std::string_view text);
void hold_events();

// Sends an event, at once, only to the clients attached to ifc itself.
void send_event_here(Iface &ifc, std::string_view text);

// Sends an event, at once, to every attached client of every socket, once.
void send_event_everywhere(std::string_view text);
void release_events();

// Adds or removes a client of ifc's event list. attach replaces an earlier
// entry of the same address; detach returns false if it was not attached.
void attach_client(Iface &ifc, const PeerAddr &who);
bool detach_client(Iface &ifc, const PeerAddr &who);

// Retries what waits in the outbox. outbox_waiting() tells the main loop to
// come back soon.
void flush_outbox();
bool outbox_waiting();

// A client with this many datagrams waiting is dropped (512 at start).
void set_client_queue_limit(size_t limit);

// Number of clients attached to ifc.
size_t attached_count(const Iface &ifc);
