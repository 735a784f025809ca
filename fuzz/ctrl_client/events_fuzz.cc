// The message drain and the event handler, on what a daemon sends. The daemon
// is the other end of a socketpair whose datagrams are queued beforehand.
// Printing: every message is shown whole as read (up to a NUL), a line
// each, through the output sink. Action mode (the action sink): the link state, the
// network id and the ORV_ variables follow a model of the events; the action
// file is left unset, so the loop starts no process (run_action returns at
// once), while everything that decides whether it would run is exercised.
//
// Input: a flag byte (bit 0: action mode, bit 1: unused, bit 2: the link is
// up already), the link's network id, a separator byte, then the
// datagrams divided by the separator.
#include "events.h"
#include "session.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr size_t message_room = 255; // what drain_messages reads of a datagram
constexpr size_t max_datagrams = 8;  // within one drain_messages call

std::string printed;

void capture(out_kind kind, std::string_view text)
{
    printed += text;
    if (kind == out_kind::event)
        printed += '\n';
}

// The action sink, with what it would print captured.
void capture_action(out_kind kind, std::string_view text)
{
    if (kind == out_kind::event)
        action_output(kind, text);
    else
        capture(kind, text);
}

struct Model {
    int up = 0;
    int id = 0;
    bool quit = false;
    std::string output;
    std::optional<std::string> orv_id, orv_id_str, orv_ctrl_dir;
};

std::optional<std::string> env(const char *name)
{
    const char *v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void model_event(Model &m, std::string_view text)
{
    std::string_view event = text;
    if (text.starts_with('<') && text.find('>') != std::string_view::npos)
        event = text.substr(text.find('>') + 1);
    if (event.starts_with("CTRL-EVENT-CONNECTED ")) {
        int id = -1;
        m.orv_id.reset();
        m.orv_id_str.reset();
        if (size_t at = event.find("[id="); at != std::string_view::npos) {
            std::string_view tail = event.substr(at + 4);
            const size_t blank = tail.find(' ');
            m.orv_id = std::string(tail.substr(0, blank));
            const long long v = strtoll(m.orv_id->c_str(), nullptr, 10);
            id = static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
            m.orv_id_str = "";
            if (blank != std::string_view::npos) {
                tail.remove_prefix(blank + 1);
                if (size_t eq = tail.find('='); eq != std::string_view::npos) {
                    tail.remove_prefix(eq + 1);
                    m.orv_id_str = std::string(tail.substr(0, tail.find(']')));
                }
            }
        }
        m.orv_ctrl_dir = socket_dir;
        if (!(m.up && id == m.id)) {
            m.up = 1;
            m.id = id;
        }
    } else if (event.starts_with("CTRL-EVENT-DISCONNECTED ")) {
        m.up = 0;
    } else if (event.starts_with("CTRL-EVENT-TERMINATING ")) {
        m.output += "orvd is terminating - stop monitoring\n";
        m.quit = true;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    iface_name = strdup("wlan0");
    socket_dir = "/run/orvkit-fuzz";
    action_path = nullptr;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const bool action = data[0] & 1;
    const char separator = static_cast<char>(data[2]);
    std::string_view rest(reinterpret_cast<const char *>(data) + 3, size - 3);
    std::vector<std::string> datagrams;
    while (!rest.empty() && datagrams.size() < max_datagrams) {
        const size_t cut = std::min(rest.find(separator), rest.size());
        datagrams.emplace_back(rest.substr(0, cut));
        rest.remove_prefix(std::min(rest.size(), cut + 1));
    }

    Model m;
    m.up = data[0] >> 2 & 1;
    m.id = static_cast<int8_t>(data[1]);
    link_up = m.up;
    link_id = m.id;
    quit_flag = 0;
    unsetenv("ORV_ID");
    unsetenv("ORV_ID_STR");
    unsetenv("ORV_CTRL_DIR");

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0)
        abort();
    orv_ctrl ctrl{};
    ctrl.sock = pair[0];
    conn = &ctrl;
    for (const auto &d : datagrams)
        if (send(pair[1], d.data(), d.size(), MSG_DONTWAIT) != static_cast<ssize_t>(d.size()))
            abort();

    printed.clear();
    set_output(action ? capture_action : capture);
    if (drain_messages() != 0)
        abort(); // fewer than drain_limit were waiting
    set_output(capture);
    const std::string out = printed;

    char byte;
    const bool all_read = recv(pair[0], &byte, 1, MSG_DONTWAIT) < 0;
    close(pair[0]);
    close(pair[1]);
    conn = nullptr;
    if (!all_read)
        abort();

    for (const auto &d : datagrams) {
        std::string_view msg(d);
        msg = msg.substr(0, message_room);
        msg = msg.substr(0, msg.find('\0'));
        if (action) {
            model_event(m, msg);
        } else {
            m.output += std::string(msg) + "\n";
        }
    }
    if (out != m.output)
        abort();
    if (!action)
        return 0;
    if (link_up != m.up || link_id != m.id || (quit_flag != 0) != m.quit)
        abort();
    if (env("ORV_ID") != m.orv_id || env("ORV_ID_STR") != m.orv_id_str ||
        env("ORV_CTRL_DIR") != m.orv_ctrl_dir)
        abort();
    return 0;
}
