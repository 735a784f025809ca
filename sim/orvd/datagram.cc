/*
 * Handles each control datagram and holds back replies that a reply hook asks to delay.
 * handle_datagram logs the request, asks the hook for a ReplyShape, builds the reply, and sends or
 * queues it while events are held, then completes pending interface removals.
 * ms_until_delayed_reply and send_due_replies let a caller wait for the queued replies and send
 * them when due.
 */
#include "datagram.h"

#include "control_commands.h"
#include "ifaces.h"
#include "output.h"
#include "sockets.h"

#include <chrono>
#include <utility>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

struct DelayedReply {
    // The socket is kept by label rather than by pointer, so it is looked up again when the reply
    // is due; if no socket has that label by then, the reply is dropped.
    std::string socket; // label of the socket it came in on
    PeerAddr to;
    std::string bytes;
    Clock::time_point due;
};

std::vector<DelayedReply> delayed;

ReplyHook reply_hook = nullptr;

} // namespace

void set_reply_hook(ReplyHook hook)
{
    reply_hook = hook;
}

void handle_datagram(CtrlSocket &sock, const PeerAddr &from, std::string_view bytes,
                     size_t full_len)
{
    log_received(sock, bytes, full_len);
    ReplyShape shape = reply_hook ? reply_hook(bytes) : ReplyShape{};
    if (shape.unanswered)
        return;

    hold_events();
    // A reply set by the hook, or a datagram longer than what was read (full_len > bytes.size()),
    // means the command is never run; a truncated request is answered FAIL.
    std::string reply = shape.reply               ? std::move(*shape.reply)
                        : full_len > bytes.size() ? "FAIL\n"
                                                  : run_control_command(sock, bytes, from);
    if (shape.event_first)
        send_datagram(sock, from, event_bytes(*shape.event_first));
    if (shape.delay_ms > 0) {
        auto due = Clock::now() + std::chrono::milliseconds(shape.delay_ms);
        delayed.push_back({sock.label, from, std::move(reply), due});
    } else {
        send_datagram(sock, from, reply);
    }
    release_events();
    // Runs after the reply has been sent or queued, so an INTERFACE_REMOVE sent on the socket
    // being removed gets its immediate OK before that socket is closed.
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
    // Adds 1 because duration_cast truncates: with 2.4 ms left it gives 2, and the result 3 keeps
    // a wait from ending before the reply is due. A reply already past due gives 0.
    return ms < 0 ? 0 : static_cast<int>(ms) + 1;
}

void send_due_replies()
{
    auto now = Clock::now();
    std::vector<DelayedReply> due;
    // Due replies are moved out of the queue first and sent afterwards, so sending never touches
    // the vector being filtered.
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
