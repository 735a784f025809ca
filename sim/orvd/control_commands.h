// The control commands orvd-sim understands: one table of command word and
// handler, and the dispatcher that runs a received command through it.
#pragma once

#include "sockets.h"

#include <string>
#include <string_view>

// Carries out one control command received on sock from `from` and returns the
// reply text: "OK\n" / "FAIL\n" for commands that only succeed or fail, the
// requested listing otherwise, "UNKNOWN COMMAND\n" for anything not in the
// table. A command sent to the global socket that belongs to an interface is
// run on the first interface. Events the command causes are sent through
// send_event(); the reply never begins with "<".
std::string run_control_command(CtrlSocket &sock, std::string_view cmd, const PeerAddr &from);
