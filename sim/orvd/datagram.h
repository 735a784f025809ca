// One received control datagram from start to end: log it, let a reply
// hook have its say, run the command, send events and reply in order.
#pragma once

#include "sockets.h"

#include <optional>
#include <string>
#include <string_view>

// What a reply hook makes of one request; left as it is, the request is
// run and answered at once.
struct ReplyShape {
    bool unanswered = false;                // no reply, and the command is not run
    std::optional<std::string> reply;       // these bytes instead of the command's reply
    std::optional<std::string> event_first; // an event sent to the client just before the reply
    int delay_ms = 0;                       // the reply waits this long
};

using ReplyHook = ReplyShape (*)(std::string_view request);

// Every later request goes through @hook first (none at start).
void set_reply_hook(ReplyHook hook);

// bytes is what was read; full_len the datagram's real length.
void handle_datagram(CtrlSocket &sock, const PeerAddr &from, std::string_view bytes,
                     size_t full_len);

// Replies held back by a hook's delay: milliseconds until the next is due
// (-1 if none), and sending those that are due.
int ms_until_delayed_reply();
void send_due_replies();
