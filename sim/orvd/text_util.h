// Small text helpers shared by the command handlers, the log and the
// steering channel.
#pragma once

#include <string>
#include <string_view>

// Bytes made readable on one line: printable ASCII stays, "\" becomes "\\",
// line feed, carriage return and tab become \n, \r, \t, every other byte \xHH.
// Bytes, not characters, unlike shown_name: this is the form of the -e log
// and of the steering input, which unescape_bytes reads back exactly.
std::string escape_bytes(std::string_view in);

// A name from the network list (an SSID, an id_str) as the replies show it:
// printable UTF-8 characters stay, "\" becomes "\\", and every other byte
// (controls, C1 as U+0080-U+009F, bytes of no UTF-8 sequence) becomes \xHH, so
// no name can act on the terminal of whoever reads a reply.
std::string shown_name(std::string_view in);

// The reverse for steering input: \\ \n \r \t \0 and \xHH are decoded.
// Returns false (out unspecified) on a malformed escape.
bool unescape_bytes(std::string_view in, std::string &out);

// A decimal number of at most 9 digits, nothing else. Returns false otherwise.
bool parse_number(std::string_view s, int &out);

// Six pairs of hex digits separated by ':'.
bool valid_mac(std::string_view s);

// Splits at the first blank: head before it, rest after it (empty if none).
std::pair<std::string_view, std::string_view> split_word(std::string_view s);

// The control command with every secret value replaced by "[hidden:N]"
// (N its length), for logs.
std::string mask_secrets(std::string_view cmd);

// Network variables whose values are secrets: never shown, never logged. The
// name matches in any case, so a client's "PSK" is masked as well.
bool is_secret_var(std::string_view name);
