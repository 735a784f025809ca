#include "secrets.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace
{

// Network variables whose values are keys or passwords.
constexpr std::array<std::string_view, 8> secret_variables = {
    "psk", "password", "pin", "private_key_passwd", "wep_key0", "wep_key1", "wep_key2", "wep_key3"};

bool equal_nocase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool starts_nocase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equal_nocase(text.substr(0, prefix.size()), prefix);
}

// In any case: a value typed after PSK is as secret as one typed after psk.
bool is_secret_variable(std::string_view name)
{
    return std::any_of(secret_variables.begin(), secret_variables.end(),
                       [name](std::string_view v) { return equal_nocase(v, name); });
}

// Splits off the next word, the separators being the given characters.
std::string_view next_word(std::string_view &rest, std::string_view separators)
{
    size_t start = rest.find_first_not_of(separators);
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    size_t end = std::min(rest.find_first_of(separators), rest.size());
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    return word;
}

// Whether some piece of the line, quotes dropped and cut at blanks, tabs,
// "=" and no-break spaces (UTF-8 C2 A0), names a secret variable: a value
// pasted with a tab or typed as psk="..." is as secret as one after a blank.
bool names_secret_variable(std::string_view line)
{
    std::string piece;
    for (size_t i = 0; i <= line.size(); ++i) {
        char c = i < line.size() ? line[i] : ' ';
        bool no_break_space = c == '\xc2' && i + 1 < line.size() && line[i + 1] == '\xa0';
        if (c == '"' || c == '\'')
            continue;
        if (!no_break_space && std::string_view(" \t\r\n\v\f=").find(c) == std::string_view::npos) {
            piece += c;
            continue;
        }
        if (is_secret_variable(piece))
            return true;
        piece.clear();
        if (no_break_space)
            ++i;
    }
    return false;
}

} // namespace

size_t secret_value_start(std::string_view command)
{
    constexpr std::string_view response = "CTRL-RSP-";
    if (command.starts_with(response)) {
        if (command.substr(response.size()).starts_with("IDENTITY-"))
            return std::string_view::npos;
        size_t colon = command.find(':');
        return colon == std::string_view::npos ? colon : colon + 1;
    }
    constexpr std::string_view set_network = "SET_NETWORK ";
    if (command.starts_with(set_network)) {
        // A secret's name anywhere among the words hides all after it: the
        // shell keeps a quoted id with a blank in it as one word, which would
        // otherwise move the name out of its place.
        std::string_view rest = command.substr(set_network.size());
        for (std::string_view word = next_word(rest, " "); !word.empty();
             word = next_word(rest, " ")) {
            if (is_secret_variable(word) && !rest.empty())
                return command.size() - rest.size() + 1;
            // psk="..." typed as one word
            size_t eq = word.find('=');
            if (eq != std::string_view::npos && is_secret_variable(word.substr(0, eq)))
                return command.size() - rest.size() - word.size() + eq + 1;
        }
    }
    return std::string_view::npos;
}

std::string shown_command(std::string_view command)
{
    size_t start = secret_value_start(command);
    if (start == std::string_view::npos)
        return std::string(command);
    return std::string(command.substr(0, start)) + "***";
}

bool line_carries_secret(std::string_view line)
{
    std::string_view rest = line;
    std::string_view word = next_word(rest, " \t");
    if (starts_nocase(word, "pa") || starts_nocase(word, "o") || starts_nocase(word, "n"))
        return true;
    if (equal_nocase(word, "pin"))
        return true;
    return names_secret_variable(line);
}
