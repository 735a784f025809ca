// Which texts of the client carry a secret, so that none is shown back on a
// failure or kept in the history file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Where the secret value starts in a control command sent to the daemon (the
// value of a CTRL-RSP- answer other than an identity, or what follows a secret
// variable's name, in any case, in SET_NETWORK, also after "name="), or
// std::string_view::npos when it carries none.
size_t secret_value_start(std::string_view command);

// The control command as it may be shown: a secret value becomes "***".
std::string shown_command(std::string_view command);

// True for an input line that must not be kept in the history: a line whose
// text (after leading blanks and tabs) begins with "pa", "o" or "n" without
// regard to case (password, passphrase, otp, new_password and anything typed
// like them), a pin line, and any line with a word that, its quotes removed
// and cut at "=", blanks, tabs and no-break spaces, names a secret variable
// (in any case): set_network 0 psk="..." included, whatever the command.
bool line_carries_secret(std::string_view line);
