/*
 * Byte-level text helpers for the command handlers, the log and the steering channel. escape_bytes
 * and unescape_bytes convert between raw bytes and a one-line escaped form, and shown_name hands
 * names to escape_text with stricter options. parse_number and valid_mac accept only strict
 * formats, and split_word cuts at the first blank. mask_secrets uses is_secret_var to replace
 * secret values before a command reaches the log.
 */
#include "text_util.h"

#include "text_escape.h"

#include <algorithm>
#include <array>
#include <cctype>

std::string escape_bytes(std::string_view in)
{
    std::string out;
    out.reserve(in.size());
    for (unsigned char c : in) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Space through tilde stay as they are. DEL, other control bytes and every byte from
            // 0x80 up go through put_hex_escape.
            if (c >= 0x20 && c < 0x7f)
                out += static_cast<char>(c);
            else
                put_hex_escape(out, c);
        }
    }
    return out;
}

std::string shown_name(std::string_view in)
{
    // A name is shown on one line among others, so nothing of it may break
    // the line or pass for an escape.
    return escape_text(
        in, {.keep_tab_and_line_feed = false, .keep_stray_bytes = false, .escape_backslash = true});
}

bool unescape_bytes(std::string_view in, std::string &out)
{
    // out is cleared first, so a failed call may leave partly decoded bytes in it.
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        // A lone backslash at the end is malformed.
        if (++i == in.size())
            return false;
        switch (in[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        // Only the single character 0 is read, so "\01" decodes to NUL followed by '1'.
        case '0':
            out += '\0';
            break;
        case 'x': {
            // Two characters must follow the x. For example, "\x41" of size 4 has x at i = 1, and
            // i + 2 = 3 is in range, so it yields 4 * 16 + 1 = 65. "\x4" at the end fails.
            if (i + 2 >= in.size())
                return false;
            int hi = hex_digit_value(in[i + 1]), lo = hex_digit_value(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

bool parse_number(std::string_view s, int &out)
{
    // Nine digits at most keep the value below 10^9, inside int's range. Signs, blanks and any
    // other character fail, and leading zeros are accepted.
    if (s.empty() || s.size() > 9)
        return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

bool valid_mac(std::string_view s)
{
    if (s.size() != 17)
        return false;
    for (size_t i = 0; i < s.size(); ++i) {
        // Positions 2, 5, 8, 11 and 14 must be ':', and every other position a hex digit, as in
        // "00:11:22:33:44:55".
        if (i % 3 == 2 ? s[i] != ':' : hex_digit_value(s[i]) < 0)
            return false;
    }
    return true;
}

std::pair<std::string_view, std::string_view> split_word(std::string_view s)
{
    // Only the first single blank splits, so "a  b" gives "a" and " b".
    size_t sp = s.find(' ');
    if (sp == std::string_view::npos)
        return {s, {}};
    return {s.substr(0, sp), s.substr(sp + 1)};
}

bool is_secret_var(std::string_view name)
{
    static constexpr std::array<std::string_view, 8> secrets = {
        "psk",      "password", "wep_key0", "wep_key1",
        "wep_key2", "wep_key3", "pin",      "private_key_passwd"};
    // Characters pass through unsigned char so tolower never receives a negative value.
    // ranges::equal also compares lengths, so "psk2" does not match.
    auto same_letters = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) ==
               std::tolower(static_cast<unsigned char>(b));
    };
    for (auto s : secrets)
        if (std::ranges::equal(s, name, same_letters))
            return true;
    return false;
}

static std::string hidden(std::string_view value)
{
    return "[hidden:" + std::to_string(value.size()) + "]";
}

std::string mask_secrets(std::string_view cmd)
{
    // SET_NETWORK <id> <variable> <value>. A secret variable's name anywhere
    // among the words hides all that follows it, so that a mistyped command
    // (say, the id left out) cannot put the value into the log.
    if (cmd.starts_with("SET_NETWORK ")) {
        // 12 is the length of "SET_NETWORK ".
        size_t pos = 12;
        while (pos < cmd.size()) {
            size_t end = cmd.find(' ', pos);
            // A word with no blank after it is never checked, so a secret name is acted on only
            // when something follows it. For example, SET_NETWORK 0 psk "abc" becomes SET_NETWORK
            // 0 psk [hidden:5].
            if (end == std::string_view::npos)
                break;
            if (is_secret_var(cmd.substr(pos, end - pos)))
                return std::string(cmd.substr(0, end + 1)) + hidden(cmd.substr(end + 1));
            pos = end + 1;
        }
        return std::string(cmd);
    }
    // CTRL-RSP-<FIELD>-<id>:<value>; only the identity is no secret
    if (cmd.starts_with("CTRL-RSP-") && !cmd.starts_with("CTRL-RSP-IDENTITY-")) {
        // For example, "CTRL-RSP-PASSWORD-1:secret" becomes "CTRL-RSP-PASSWORD-1:[hidden:6]".
        // Without a colon, the command is returned unchanged.
        size_t colon = cmd.find(':');
        if (colon != std::string_view::npos)
            return std::string(cmd.substr(0, colon + 1)) + hidden(cmd.substr(colon + 1));
    }
    return std::string(cmd);
}
