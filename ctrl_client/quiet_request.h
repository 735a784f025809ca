// Requests to the daemon that print nothing, for completion while a line is
// being typed: events that arrive meanwhile are kept for the shell to show.
#pragma once

#include <string>

// Sends text over conn and puts the reply into *reply. Returns false, with
// nothing printed, when there is no connection, the request fails or no
// reply came within the usual time.
bool quiet_request(const char *text, std::string *reply);

// Prints the events kept by quiet_request, one a line, oldest first, and
// forgets them.
void print_kept_events();
