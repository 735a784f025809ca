// The dispatcher over the session layer, on a shell line and what a daemon
// answers. The daemon is the other end of a socketpair: its datagrams are
// queued before the command runs, so no request ever waits for its time-out.
// Checked: a word that names no command (or several) sends nothing; a
// command sends at most one control command, in the table's control word,
// within its buffer, with a secret masked if the send fails; unsolicited
// messages come out first, a line each, then the reply unchanged; nothing
// after the reply is read.
//
// Input: a flag byte (bit 0: the daemon has gone, so the send fails), a
// separator byte, the shell line up to a line feed, then the daemon's
// datagrams divided by the separator.
#include "command_table.h"
#include "dispatch.h"
#include "line_words.h"
#include "session.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr size_t reply_space = 2047; // what send_command lets a datagram fill
constexpr size_t max_datagrams = 8;

const command_entry *resolve(const char *typed)
{
    const command_entry *found = nullptr;
    int matches = 0;
    for (const auto &e : command_table) {
        if (strcasecmp(typed, e.word) == 0)
            return &e;
        if (strncasecmp(typed, e.word, strlen(typed)) == 0) {
            found = &e;
            matches++;
        }
    }
    return matches == 1 ? found : nullptr;
}

// A datagram as the client prints it: cut to what it reads, then at a NUL.
std::string as_printed(std::string_view d, size_t room)
{
    d = d.substr(0, room);
    return std::string(d.substr(0, d.find('\0')));
}

bool is_secret_name(std::string_view name)
{
    for (std::string_view s : {"psk", "password", "pin", "private_key_passwd", "wep_key0",
                               "wep_key1", "wep_key2", "wep_key3"})
        if (name == s)
            return true;
    return false;
}

bool is_refusal(const command_entry &e, const std::string &out)
{
    for (const char *text : {e.invalid, e.too_long, e.bad_second})
        if (text != nullptr && out == std::string(text) + "\n")
            return true;
    return e.no_args_text != nullptr && out == e.no_args_text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    socket_dir = "/nonexistent/orvkit-fuzz"; // the interface word's reconnect fails at once
    iface_name = strdup("wlan0");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const bool daemon_gone = data[0] & 1;
    const char separator = static_cast<char>(data[1]);
    std::string_view rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    std::string line(rest.substr(0, rest.find('\n')));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    line.resize(strlen(line.c_str()));

    std::vector<std::string> datagrams;
    while (!rest.empty() && datagrams.size() < max_datagrams) {
        const size_t cut = std::min(rest.find(separator), rest.size());
        datagrams.emplace_back(rest.substr(0, cut));
        rest.remove_prefix(std::min(rest.size(), cut + 1));
    }
    if (datagrams.empty() || (!datagrams.back().empty() && datagrams.back()[0] == '<'))
        datagrams.push_back("OK\n");

    char *words[max_line_words];
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    const int count = split_line_words(buf.data(), words);
    if (count == 0)
        return 0;
    const command_entry *entry = resolve(words[0]);
    // The words before the splitter's rest-of-line word, as dispatch gets them.
    const std::vector<std::string> typed(words, words + count);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0)
        abort();
    if (conn == nullptr)
        conn = static_cast<orv_ctrl *>(calloc(1, sizeof(orv_ctrl)));
    conn->sock = pair[0];
    size_t queued = 0;
    for (const auto &d : datagrams)
        if (send(pair[1], d.data(), d.size(), MSG_DONTWAIT) == static_cast<ssize_t>(d.size()))
            queued++;
        else
            abort();
    if (daemon_gone) {
        close(pair[1]);
        pair[1] = -1;
    }

    char *out_text = nullptr;
    size_t out_len = 0;
    FILE *const real_stdout = stdout;
    stdout = open_memstream(&out_text, &out_len);
    dispatch_command(conn, count, words);
    fclose(stdout);
    stdout = real_stdout;
    std::string out(out_text, out_len);
    free(out_text);

    // What the client sent and what it left unread.
    const bool kept = conn != nullptr; // the interface word drops the connection
    std::vector<std::string> sent;
    size_t unread = 0;
    if (pair[1] >= 0) {
        char got[4096];
        ssize_t n;
        while ((n = recv(pair[1], got, sizeof got, MSG_DONTWAIT)) >= 0)
            sent.emplace_back(got, static_cast<size_t>(n));
        if (kept)
            while (recv(pair[0], got, sizeof got, MSG_DONTWAIT) >= 0)
                unread++;
        close(pair[1]);
    }
    if (kept)
        close(pair[0]); // else the interface word closed it with the connection

    if (entry == nullptr) {
        if (!sent.empty() ||
            !(out.starts_with("Unknown command '") || out.starts_with("Ambiguous command '")))
            abort();
        return 0;
    }
    if (sent.size() > 1)
        abort();
    const bool sends = entry->format != nullptr && !(entry->run == run_interface && count > 1);
    const std::string control_word(entry->format ? entry->format : "",
                                   entry->format ? strcspn(entry->format, "% ") : 0);
    const size_t limit = entry->buf_size ? entry->buf_size - 1 : 255;

    // interface without a name heads the daemon's list.
    constexpr std::string_view list_head = "Available interfaces:\n";
    if (entry->run == run_interface && count == 1) {
        if (!out.starts_with(list_head))
            abort();
        out.erase(0, list_head.size());
    }

    if (daemon_gone) {
        if (!sends || is_refusal(*entry, out))
            return 0;
        if (!out.starts_with("'" + control_word) || !out.ends_with("' command failed.\n"))
            abort();
        if (strcmp(entry->word, "set_network") == 0 && count == 4 && is_secret_name(typed[2]) &&
            !out.ends_with(" ***' command failed.\n"))
            abort();
        return 0;
    }
    if (sent.empty()) {
        // Refused, or a word that sends nothing; then nothing was read either.
        if (sends && !is_refusal(*entry, out))
            abort();
        if (kept && unread != queued)
            abort();
        return 0;
    }
    const std::string &command = sent[0];
    if (!sends || !command.starts_with(control_word) || command.size() > limit ||
        command.find('\0') != std::string::npos)
        abort();

    std::string expected;
    size_t used = 0;
    for (; used < datagrams.size(); used++) {
        const std::string &d = datagrams[used];
        if (d.empty() || d[0] != '<') {
            expected += as_printed(d, reply_space);
            break;
        }
        expected += as_printed(d, reply_space - 1) + "\n";
    }
    if (out != expected || unread != queued - used - 1)
        abort();
    return 0;
}
