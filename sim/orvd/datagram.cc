#include "datagram.h"

#include "control_commands.h"
#include "ifaces.h"
#include "output.h"
#include "sockets.h"
#include "steering.h"

#include <chrono>
#include <utility>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

struct DelayedReply {
    std::string socket; // label of the socket it came in on
    PeerAddr to;
    std::string bytes;
    Clock::time_point due;
};

std::vector<DelayedReply> delayed;

std::string reply_for(CtrlSocket &sock, const PeerAddr &from, std::string_view cmd, size_t full_len)
{
    std::optional<std::string> r;
    if (g_steer.next_reply)
        r.swap(g_steer.next_reply);
    else if (cmd == "ATTACH" && g_steer.attach_reply)
        r.swap(g_steer.attach_reply);
    if (r)
        return *r;
    if (full_len > cmd.size())
        return "FAIL\n";
    return run_control_command(sock, cmd, from);
}

} // namespace

void handle_datagram(CtrlSocket &sock, const PeerAddr &from, std::string_view bytes,
                     size_t full_len)
{
    log_received(sock, bytes, full_len);
    if (g_steer.silent)
        return;
    if (bytes == "ATTACH" && std::exchange(g_steer.attach_unanswered, false))
        return;

    hold_events();
    std::string reply = reply_for(sock, from, bytes, full_len);

    std::optional<std::string> ev;
    ev.swap(g_steer.event_before_reply);
    if (ev)
        send_datagram(sock, from, event_bytes(*ev));
    if (g_steer.delay_ms > 0) {
        auto due = Clock::now() + std::chrono::milliseconds(g_steer.delay_ms);
        delayed.push_back({sock.label, from, std::move(reply), due});
        g_steer.delay_ms = 0;
    } else {
        send_datagram(sock, from, reply);
    }
    release_events();
    finish_iface_removals();
}

int ms_until_delayed_reply()
{
    if (delayed.empty())
        return -1;
    auto first = delayed.front().due;
    for (const auto &d : delayed)
        first = std::min(first, d.due);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
}

void send_due_replies()
{
    auto now = Clock::now();
    std::vector<DelayedReply> due;
    std::erase_if(delayed, [&](DelayedReply &d) {
        if (d.due > now)
            return false;
        due.push_back(std::move(d));
        return true;
    });
    for (const auto &d : due)
        if (CtrlSocket *sock = socket_by_label(d.socket))
            send_datagram(*sock, d.to, d.bytes);
}
