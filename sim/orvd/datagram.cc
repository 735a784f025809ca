#include "datagram.h"

#include "control_commands.h"
#include "ifaces.h"
#include "output.h"
#include "sockets.h"
#include "steering.h"

#include <chrono>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

struct DelayedReply {
    std::string iface; // label of the socket it came in on
    PeerAddr to;
    std::string bytes;
    Clock::time_point due;
};

std::vector<DelayedReply> delayed;

Iface *iface_by_label(const std::string &label)
{
    if (g_global && socket_label(*g_global) == label)
        return g_global.get();
    return find_iface(label);
}

std::string reply_for(Iface &ifc, const PeerAddr &from, std::string_view cmd, size_t full_len)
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
    return run_control_command(ifc, cmd, from);
}

} // namespace

void handle_datagram(Iface &ifc, const PeerAddr &from, std::string_view bytes, size_t full_len)
{
    log_received(ifc, bytes, full_len);
    if (g_steer.silent)
        return;

    hold_events();
    std::string reply = reply_for(ifc, from, bytes, full_len);

    std::optional<std::string> ev;
    ev.swap(g_steer.event_before_reply);
    if (ev)
        send_datagram(ifc, from, event_bytes(*ev));
    if (g_steer.delay_ms > 0) {
        auto due = Clock::now() + std::chrono::milliseconds(g_steer.delay_ms);
        delayed.push_back({socket_label(ifc), from, std::move(reply), due});
        g_steer.delay_ms = 0;
    } else {
        send_datagram(ifc, from, reply);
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
        if (Iface *ifc = iface_by_label(d.iface))
            send_datagram(*ifc, d.to, d.bytes);
}
