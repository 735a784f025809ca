// The secret masking and the history filter. On arbitrary text: a secret's
// start lies inside the command, and the shown command is the command cut
// there with "***" after it, or the command itself. On texts built around a
// secret variable: the value is always masked and kept out of the history
// whatever surrounds it, and lines that name no secret variable are kept.
#include "secrets.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace
{

constexpr std::string_view secret_names[] = {
    "psk", "password", "pin", "private_key_passwd", "wep_key0", "wep_key1", "wep_key2", "wep_key3"};
constexpr std::string_view response_fields[] = {"PASSWORD", "NEW_PASSWORD", "PIN", "OTP",
                                                "PASSPHRASE"};
constexpr std::string_view kept_words[] = {"status",      "ping",           "scan", "list_networks",
                                           "get_network", "select_network", "level"};

void check_shown(std::string_view command)
{
    const size_t start = secret_value_start(command);
    const std::string shown = shown_command(command);
    if (start == std::string_view::npos) {
        if (shown != command)
            abort();
        return;
    }
    if (start > command.size() || shown != std::string(command.substr(0, start)) + "***")
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    check_shown(text);
    line_carries_secret(text);
    if (size < 2)
        return 0;

    // A built command: SET_NETWORK <id> <secret> <value>, the id any text (the
    // shell keeps a quoted one with blanks as one word) up to the first line
    // feed. The value is hidden, and nothing before the id.
    const std::string_view name = secret_names[data[0] % std::size(secret_names)];
    const std::string_view rest = text.substr(2);
    const size_t feed = rest.find('\n');
    const std::string id =
        feed == 0 || feed == std::string_view::npos ? "0" : std::string(rest.substr(0, feed));
    const std::string_view value = feed == std::string_view::npos ? rest : rest.substr(feed + 1);
    if (!value.empty()) {
        const std::string prefix = "SET_NETWORK " + id + " " + std::string(name) + " ";
        const std::string command = prefix + std::string(value);
        const size_t start = secret_value_start(command);
        if (start < 12 || start > prefix.size())
            abort();
        check_shown(command);
    }

    // The same as a shell line, the command word typed in part and in any case.
    std::string typed = "set_network";
    typed.resize(4 + data[1] % 8);
    for (size_t i = 0; i < typed.size(); i++)
        if (data[1] >> 4 & (1 << (i % 4)))
            typed[i] = static_cast<char>(toupper(typed[i]));
    const std::string lead = data[1] & 0x80 ? " \t " : "";
    if (!line_carries_secret(lead + typed + " " + id + " " + std::string(name) + " " +
                             std::string(value)))
        abort();

    // A response: everything after the first colon is the secret.
    const std::string response =
        "CTRL-RSP-" + std::string(response_fields[data[0] % std::size(response_fields)]) + "-" +
        id + ":" + std::string(rest);
    if (secret_value_start(response) != response.find(':') + 1)
        abort();

    // A line of a command that carries no secret is kept: one in which no
    // secret variable's name appears at all, in any case, once its quotes
    // are gone (the shell joins `ps"k"` into one word).
    std::string lower;
    for (char c : rest)
        if (c != '"' && c != '\'')
            lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (std::string_view secret : secret_names)
        if (lower.find(secret) != std::string::npos)
            return 0;
    const std::string kept =
        lead + std::string(kept_words[data[0] % std::size(kept_words)]) + " " + std::string(rest);
    if (line_carries_secret(kept))
        abort();
    return 0;
}
