/*
 * Reads steering lines from standard input and runs them against one module-level Steering record
 * or against the daemon itself. That record reaches the reply path through a hook.
 * run_steering_line looks up the first word in steer_commands, then either calls the handler or
 * decodes the argument into the named optional field, and prints ok or error. steered_reply,
 * installed by start_steering, consumes the one-shot settings for each request, while silent and
 * flood stay until turned off. run_flood is meant to be called repeatedly, and it paces the flood
 * event to one every 5 ms.
 */
#include "steering.h"

#include "daemon_state.h"
#include "datagram.h"
#include "ifaces.h"
#include "link.h"
#include "output.h"
#include "sockets.h"
#include "text_util.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace
{

struct Steering {
    bool silent = false;                           // receive commands, answer none
    std::optional<std::string> next_reply;         // answer the next command with this
    std::optional<std::string> attach_reply;       // answer the next ATTACH with this
    std::optional<std::string> event_before_reply; // sent to the client just before its reply
    int delay_ms = 0;                              // hold the next reply this long
    bool attach_unanswered = false;                // leave the next ATTACH unanswered
    std::optional<std::string> flood;              // event sent again and again
};

Steering g_steer;

using SteerHandler = std::string (*)(std::string_view arg, std::string &error);

// The interface a steering command names, or the first one when no name is
// given; nullptr for "@global" or an unknown name.
Iface *iface_arg(std::string_view name)
{
    // An empty name picks the first interface, or nullptr when there is none.
    if (name.empty())
        return g_ifaces.empty() ? nullptr : g_ifaces.front().get();
    if (name == "@global")
        return nullptr;
    return find_iface(name);
}

// error is written only on failure, and out holds the decoded bytes only on success.
bool decode(std::string_view arg, std::string &out, std::string &error)
{
    if (unescape_bytes(arg, out))
        return true;
    error = "bad escape in text";
    return false;
}

// Handlers report failure only through error. The returned string is extra text appended to the ok
// line.
std::string st_event(std::string_view arg, std::string &error)
{
    std::string text;
    if (decode(arg, text, error))
        send_event_everywhere(text);
    return {};
}

std::string st_event_to(std::string_view arg, std::string &error)
{
    auto [name, rest] = split_word(arg);
    // An empty socket name is rejected without a lookup.
    CtrlSocket *sock = name.empty() ? nullptr : socket_by_label(name);
    std::string text;
    if (sock == nullptr)
        error = "no such socket";
    else if (decode(rest, text, error))
        send_event_here(*sock, text);
    return {};
}

std::string st_silent(std::string_view, std::string &)
{
    g_steer.silent = true;
    return {};
}

std::string st_resume(std::string_view, std::string &)
{
    g_steer.silent = false;
    return {};
}

std::string st_attach_unanswered(std::string_view, std::string &)
{
    g_steer.attach_unanswered = true;
    return {};
}

std::string st_flood(std::string_view arg, std::string &error)
{
    std::string text;
    if (decode(arg, text, error))
        g_steer.flood = std::move(text);
    return {};
}

std::string st_flood_end(std::string_view, std::string &)
{
    g_steer.flood.reset();
    return {};
}

std::string st_delay(std::string_view arg, std::string &error)
{
    int ms = 0;
    // parse_number accepts 0 through 999999999, and 0 leaves replies undelayed.
    if (!parse_number(arg, ms))
        error = "needs milliseconds";
    else
        g_steer.delay_ms = ms;
    return {};
}

std::string st_queue_limit(std::string_view arg, std::string &error)
{
    int limit = 0;
    // 0 is refused, so the limit stays at one datagram or more.
    if (!parse_number(arg, limit) || limit < 1)
        error = "needs a number of datagrams";
    else
        set_client_queue_limit(static_cast<size_t>(limit));
    return {};
}

std::string st_away(std::string_view, std::string &)
{
    take_all_away();
    return {};
}

std::string st_back(std::string_view, std::string &error)
{
    if (!bring_all_back())
        error = "a socket could not be bound";
    return {};
}

std::string st_clients(std::string_view, std::string &)
{
    std::string out;
    for (const CtrlSocket *s : all_sockets())
        out += (out.empty() ? "" : " ") + s->label + "=" + std::to_string(attached_count(*s));
    return out;
}

std::string st_link_down(std::string_view arg, std::string &error)
{
    Iface *ifc = iface_arg(arg);
    if (ifc == nullptr)
        error = "no such interface";
    else if (ifc->current < 0)
        error = "link is down already";
    else
        link_disconnect(*ifc, 4);
    return {};
}

std::string st_link_up(std::string_view arg, std::string &error)
{
    Iface *ifc = iface_arg(arg);
    int id = -1;
    if (ifc == nullptr)
        error = "no such interface";
    else if ((id = link_candidate(*ifc)) < 0)
        error = "no enabled network";
    else
        link_connect(*ifc, id);
    return {};
}

std::string st_quit(std::string_view, std::string &)
{
    g_exit_requested = true;
    return {};
}

// Declared ahead because st_help walks steer_commands, which itself lists st_help.
std::string st_help(std::string_view, std::string &);

using StoredText = std::optional<std::string> Steering::*;

// A command either runs its handler or, when it names a field of g_steer,
// decodes its argument into that field.
struct SteerCommand {
    std::string_view word;
    SteerHandler run;
    StoredText store = nullptr;
};

// Searched in order, and the first whole-word match wins, so "event" never matches "event-to".
// Entries with a null handler always name a field to store.
constexpr SteerCommand steer_commands[] = {
    {"event", st_event},
    {"event-to", st_event_to},
    {"event-before-reply", nullptr, &Steering::event_before_reply},
    {"silent", st_silent},
    {"resume", st_resume},
    {"attach-reply", nullptr, &Steering::attach_reply},
    {"attach-unanswered", st_attach_unanswered},
    {"next-reply", nullptr, &Steering::next_reply},
    {"delay", st_delay},
    {"queue-limit", st_queue_limit},
    {"flood", st_flood},
    {"flood-end", st_flood_end},
    {"away", st_away},
    {"back", st_back},
    {"clients", st_clients},
    {"link-down", st_link_down},
    {"link-up", st_link_up},
    {"quit", st_quit},
    {"help", st_help},
};

std::string st_help(std::string_view, std::string &)
{
    std::string out;
    for (const auto &c : steer_commands)
        out += (out.empty() ? "" : " ") + std::string(c.word);
    return out;
}

// A stored text replaces any earlier one that was not yet used.
void store_text(StoredText field, std::string_view arg, std::string &error)
{
    std::string text;
    if (decode(arg, text, error))
        g_steer.*field = std::move(text);
}

// What the steering set for the next request, taken as it is used.
ReplyShape steered_reply(std::string_view request)
{
    ReplyShape shape;
    // When silent is set, short-circuit evaluation leaves attach_unanswered untouched, and every
    // one-shot field waits for the first request that is answered. An unanswered ATTACH consumes
    // only its own flag.
    if (g_steer.silent ||
        (request == "ATTACH" && std::exchange(g_steer.attach_unanswered, false))) {
        shape.unanswered = true;
        return shape;
    }
    // next_reply wins over attach_reply. An ATTACH answered by next_reply therefore leaves
    // attach_reply for a later ATTACH. Each swap takes the stored text, so it is used only once.
    if (g_steer.next_reply)
        shape.reply.swap(g_steer.next_reply);
    else if (request == "ATTACH")
        shape.reply.swap(g_steer.attach_reply);
    // The pre-reply event and the delay are consumed by every answered request, not only by those
    // with a steered reply.
    shape.event_first.swap(g_steer.event_before_reply);
    shape.delay_ms = std::exchange(g_steer.delay_ms, 0);
    return shape;
}

} // namespace

void start_steering()
{
    set_reply_hook(steered_reply);
}

void run_steering_line(std::string_view line)
{
    // Empty lines are ignored and get no acknowledgement.
    if (line.empty())
        return;
    // For example, "delay 200" gives the word "delay" and the argument "200". Arguments are not
    // trimmed, so "delay  200" fails to parse.
    auto [word, arg] = split_word(line);
    for (const auto &c : steer_commands) {
        if (c.word != word)
            continue;
        std::string error;
        std::string info;
        if (c.store != nullptr)
            store_text(c.store, arg, error);
        else
            info = c.run(arg, error);
        if (!error.empty())
            say("error " + std::string(word) + ": " + error);
        else
            say("ok " + std::string(word) + (info.empty() ? "" : " " + info));
        return;
    }
    say("error " + std::string(word) + ": unknown steering command");
}

int run_flood()
{
    using Clock = std::chrono::steady_clock;
    constexpr auto every = std::chrono::milliseconds(5);
    // next starts at the clock's epoch, so the first call with a flood on sends at once.
    static Clock::time_point next;
    if (!g_steer.flood)
        return -1;
    auto now = Clock::now();
    if (now >= next) {
        send_event_everywhere(*g_steer.flood);
        next = now + every;
    }
    // The wait is rounded up so the caller does not wake early. Right after a send it is 5.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}
