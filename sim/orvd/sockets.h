// The control endpoints: binding and removing sockets, receiving requests,
// sending replies and events without ever blocking on a slow client, and
// the lists of attached clients. Nothing here knows the supplicant model
// behind a socket.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

// The address a datagram came from, kept as received so that the reply goes
// back to exactly that address (abstract and path addresses alike).
struct PeerAddr {
    sockaddr_un addr{};
    socklen_t len = 0;
};

bool same_peer(const PeerAddr &a, const PeerAddr &b);

// One control socket: an interface's, or the global one.
struct CtrlSocket {
    std::string label; // the interface name, or "@global"; used in the log and steering
    std::string path;
    int fd = -1; // -1 while the socket is away
    std::vector<PeerAddr> attached;
};

// The -g socket, or none; its clients also get every interface's events.
extern std::unique_ptr<CtrlSocket> g_global;

// Binds sock at sock.path. A socket file left there by a process
// that is gone is replaced; a live socket or any other kind of file is not.
// Returns 0, or -1 with a message on standard error.
int open_ctrl_socket(CtrlSocket &sock);

// Closes the socket, removes its file and forgets its clients and anything
// still queued for them. Harmless on a socket that is away.
void close_ctrl_socket(CtrlSocket &sock);

// Largest request read whole; of a longer one the rest is dropped and its
// real length told.
constexpr size_t max_command_len = 4096;

struct Received {
    PeerAddr from;
    std::string_view bytes; // as read; valid until the next receive
    size_t full_len = 0;    // the datagram's real length
};

// Takes the next datagram waiting on sock into `got`. Returns false when
// none waits (or the socket fails).
bool receive_datagram(const CtrlSocket &sock, Received &got);

// Sends one datagram from sock to `to`. When the client's queue is
// full the datagram waits in the outbox, behind anything else queued for
// that client, so order is kept. A client whose socket has gone is dropped.
void send_datagram(CtrlSocket &sock, const PeerAddr &to, std::string_view bytes);

// Sends "<2>" + text (or text as it is, when it already begins with "<") to
// every client attached to sock and, for an interface's socket, to every
// client attached to the global socket. While events are held (during a command) they wait
// until release_events().
void send_event(CtrlSocket &sock, std::string_view text);

// The datagram of an event: text as it is when it begins with "<", else
// "<2>" + text.
std::string event_bytes(std::string_view text);
void hold_events();

// Sends an event, at once, only to the clients attached to sock itself.
void send_event_here(CtrlSocket &sock, std::string_view text);

void release_events();

// Adds or removes a client of sock's event list. attach replaces an earlier
// entry of the same address; detach returns false if it was not attached.
void attach_client(CtrlSocket &sock, const PeerAddr &who);
bool detach_client(CtrlSocket &sock, const PeerAddr &who);

// Retries what waits in the outbox. outbox_waiting() tells the main loop to
// come back soon.
void flush_outbox();
bool outbox_waiting();

// A client with this many datagrams waiting is dropped (512 at start).
void set_client_queue_limit(size_t limit);

// Number of clients attached to sock.
size_t attached_count(const CtrlSocket &sock);
