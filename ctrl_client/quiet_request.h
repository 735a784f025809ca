// Requests to the daemon that print nothing, for completion while a line is
// being typed: whatever arrives meanwhile is kept (keep_output) for the shell
// to show once the line editor is done.
#pragma once

#include <string>

// Sends text over conn and puts the reply into *reply. Returns false, with
// nothing printed, when there is no connection, the request fails or no
// reply came within the usual time.
bool quiet_request(const char *text, std::string *reply);
