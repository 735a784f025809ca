// Client end of the daemon's control interface: one Unix datagram socket of
// our own, bound to "/tmp/orv_ctrl_<pid>-<n>" and connected to a daemon
// socket. Commands go out as one datagram each; the reply is one datagram.
// Datagrams whose first byte is '<' are unsolicited event messages.
#pragma once

#include <cstddef>
#include <sys/un.h>

struct orv_ctrl {
    int sock;
    sockaddr_un own_addr;
    sockaddr_un peer_addr;
};

// How long a request waits for its reply, counted from its send.
inline constexpr int orv_ctrl_timeout_sec = 2;

// Called with a terminated unsolicited message and its length.
using orv_ctrl_msg_cb = void (*)(char *msg, size_t len);

// Opens a connection to the daemon socket at path (cut to 107 characters).
// Returns the handle, which the caller releases with orv_ctrl_close, or
// nullptr with errno set by the failing step; nothing is printed and no
// socket file is left behind on failure.
orv_ctrl *orv_ctrl_open(const char *path);

// Removes the own socket file, closes the socket and frees the handle. Sends
// no DETACH.
void orv_ctrl_close(orv_ctrl *ctrl);

// Sends text_len bytes of text and waits for the reply. *reply_len is the
// usable size of reply on entry and the reply's length on success; the reply
// is not terminated. Unsolicited messages that arrive meanwhile go to cb (or
// are dropped without one); however many come, the wait ends
// orv_ctrl_timeout_sec after the send.
// Returns 0, -1 on a send failure, -2 when no reply came within the time-out,
// or the receive's negative result. Without cb it makes only calls that are
// safe in a signal handler, as do orv_ctrl_attach and orv_ctrl_detach.
int orv_ctrl_request(orv_ctrl *ctrl, const char *text, size_t text_len, char *reply,
                     size_t *reply_len, orv_ctrl_msg_cb cb);

// Sends text_len bytes of text as one command and does not wait: its reply
// arrives as any other datagram. 0, or -1 when the send failed.
int orv_ctrl_send(orv_ctrl *ctrl, const char *text, size_t text_len);

// Register or unregister as event monitor. 0 when the daemon answered exactly
// "OK\n", -2 on time-out, -1 otherwise.
int orv_ctrl_attach(orv_ctrl *ctrl);
int orv_ctrl_detach(orv_ctrl *ctrl);

// Receives one datagram of at most *reply_len bytes. Returns 0 and sets
// *reply_len, or the receive's negative result with *reply_len unchanged.
// Blocks when nothing is waiting.
int orv_ctrl_recv(orv_ctrl *ctrl, char *reply, size_t *reply_len);

// 1 if a datagram is waiting, else 0; never blocks.
int orv_ctrl_pending(orv_ctrl *ctrl);

int orv_ctrl_get_fd(orv_ctrl *ctrl);

// Waits at most sec seconds until fd is readable or has an error or hang-up
// to report, as a select() read set would tell it, for a descriptor of any
// number. Returns 1 then, 0 on time-out, or -1 with errno set when the wait
// itself failed.
int orv_ctrl_wait_fd(int fd, int sec);
