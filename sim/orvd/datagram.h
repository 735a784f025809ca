// One received control datagram from start to end: log it, let the steering
// channel have its say, run the command, send events and reply in order.
#pragma once

#include "sockets.h"

#include <string_view>

// Largest command read whole; anything longer is answered "FAIL\n".
constexpr size_t max_command_len = 4096;

// bytes is what was read; full_len the datagram's real length.
void handle_datagram(CtrlSocket &sock, const PeerAddr &from, std::string_view bytes,
                     size_t full_len);

// Replies held back by the steering "delay": milliseconds until the next is
// due (-1 if none), and sending those that are due.
int ms_until_delayed_reply();
void send_due_replies();
