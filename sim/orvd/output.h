// Lines on standard output: the ready line, steering acknowledgements and
// the log of received commands. Each line is written whole and at once, so a
// test reading the pipe sees it as soon as it is printed.
#pragma once

#include "sockets.h"

#include <string_view>

void say(std::string_view line);

// Writes all of text to fd, retrying after signals; false if it cannot.
bool write_all(int fd, std::string_view text);

// With -e: "recv NAME TEXT", NAME the interface ("@global" for the global
// socket), TEXT the command with secrets masked and bytes escaped.
// full_len beyond the received bytes marks a datagram that was cut.
void log_received(const CtrlSocket &sock, std::string_view bytes, size_t full_len);
