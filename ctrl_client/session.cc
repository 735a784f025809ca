/*
 * Holds the client's shared state: the connection, its attach status, the quit flag and the sink
 * through which all output passes. The sink either prints at once or keeps texts for show_kept to
 * replay later. Requests go through request_on, which notes a timeout (-2) in silent and
 * unanswered. silent decides whether drop_connection waits for the DETACH answer, and unanswered
 * lets take_unanswered skip one keep-alive. Each change of conn or attached reaches the end-signal
 * handler through publish.
 */
#include "session.h"

#include "end_signals.h"
#include "secrets.h"
#include "terminal_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

orv_ctrl *conn = nullptr;
char *iface_name = nullptr;
const char *socket_dir = default_socket_dir;
int attached = 0;
int quit_flag = 0;
const char *action_path = nullptr;
const char *pidfile_path = nullptr;

namespace
{

// Never null: set_output turns a null sink into print_output.
output_sink current_sink = print_output;
// Copies of texts held by keep_output, in arrival order, until show_kept replays them.
std::vector<std::pair<out_kind, std::string>> kept;
// The attach warning is said once per loss of the registration.
bool attach_warned = false;
// Set by any timeout and cleared only by take_unanswered, so several timeouts between two
// keep-alives still skip just one PING.
bool unanswered = false;
// The daemon left the latest request unanswered.
bool silent = false;

void note_outcome(int ret)
{
    silent = ret == -2;
    if (silent)
        unanswered = true;
}

// Text from the daemon is shown up to its first NUL, as C strings go.
void show_event(char *msg, size_t)
{
    show(out_kind::event, msg);
}

// Every change of conn or attached is published to the end-signal handler
// before anything else can happen to it.
void publish()
{
    note_connection_for_end(conn, attached);
}

int request_on(orv_ctrl *connection, const char *text, std::string *reply)
{
    char buf[reply_buf_size];
    size_t len = sizeof buf - 1;
    int ret = orv_ctrl_request(connection, text, strlen(text), buf, &len, show_event);
    note_outcome(ret);
    if (ret == 0 && reply != nullptr)
        reply->assign(buf, len);
    // Callers see 0, -2 for a timeout, or -1 for any other negative result.
    return ret < 0 && ret != -2 ? -1 : ret;
}

} // namespace

void show(out_kind kind, std::string_view text)
{
    current_sink(kind, text);
}

void show_message(const char *format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    // vsnprintf returns the full length. A 600-character message gives len 600, too big for buf,
    // so a second pass fills a 601-byte string and pop_back drops the NUL slot.
    int len = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (len < 0)
        return;
    if (static_cast<size_t>(len) < sizeof buf) {
        show(out_kind::message, std::string_view(buf, static_cast<size_t>(len)));
        return;
    }
    std::string big(static_cast<size_t>(len) + 1, '\0');
    va_start(ap, format);
    vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    big.pop_back();
    show(out_kind::message, big);
}

output_sink set_output(output_sink sink)
{
    return std::exchange(current_sink, sink != nullptr ? sink : print_output);
}

void print_output(out_kind kind, std::string_view text)
{
    if (kind == out_kind::message)
        fwrite(text.data(), 1, text.size(), stdout);
    else
        put_daemon_text(text);
    // Only events get a newline added; messages carry their own, and replies are written as they
    // came.
    if (kind == out_kind::event)
        fputc('\n', stdout);
}

void keep_output(out_kind kind, std::string_view text)
{
    kept.emplace_back(kind, text);
}

void show_kept()
{
    // Moving out first lets a sink that keeps text again during the replay add to a fresh kept;
    // clear makes the moved-from vector surely empty.
    auto held = std::move(kept);
    kept.clear();
    for (const auto &[kind, text] : held)
        show(kind, text);
}

orv_ctrl *connect_iface(const char *name)
{
    if (name == nullptr)
        return nullptr;
    // A socket_dir of 8 characters and the name "wlan0" give len 14, plus one byte for the NUL.
    size_t len = strlen(socket_dir) + 1 + strlen(name);
    auto *path = static_cast<char *>(malloc(len + 1));
    if (path == nullptr)
        return nullptr;
    snprintf(path, len + 1, "%s/%s", socket_dir, name);
    connect_path(path);
    free(path);
    return conn;
}

orv_ctrl *connect_path(const char *path)
{
    conn = orv_ctrl_open(path);
    publish();
    return conn;
}

int attach_or_warn()
{
    // The daemon may take us on before its answer is read: a signal during
    // the request detaches.
    note_connection_for_end(conn, 1);
    int ret = conn != nullptr ? orv_ctrl_attach(conn) : -1;
    note_outcome(ret);
    if (ret == 0) {
        attached = 1;
        attach_warned = false;
    } else if (!attach_warned) {
        show_message("Warning: Failed to attach to orvd.\n");
        attach_warned = true;
    }
    // Replaces the provisional 1 given above with the real attached value.
    publish();
    return ret;
}

void drop_connection()
{
    if (conn == nullptr)
        return;
    if (attached) {
        // A daemon that just left a request unanswered is not waited for
        // again: it gets the DETACH, and we go.
        if (silent)
            orv_ctrl_send(conn, "DETACH", 6);
        else
            orv_ctrl_detach(conn);
        attached = 0;
    }
    // conn is cleared and published before the close, so the end-signal handler never holds a
    // closed handle.
    orv_ctrl *old = conn;
    conn = nullptr;
    publish();
    orv_ctrl_close(old);
    // A later failed attach warns again, and the next connection starts with no silence noted.
    attach_warned = false;
    silent = false;
}

void reconnect_iface()
{
    drop_connection();
    if (connect_iface(iface_name) == nullptr)
        return;
    show_message("Connection to orvd re-established\n");
    attach_or_warn();
}

int request(const char *text, std::string *reply)
{
    if (conn == nullptr)
        return -1;
    return request_on(conn, text, reply);
}

int send_command(orv_ctrl *connection, const char *text, int print)
{
    if (conn == nullptr || connection == nullptr) {
        show_message("Not connected to orvd - command dropped.\n");
        return -1;
    }
    std::string reply;
    int ret = request_on(connection, text, &reply);
    if (ret == -2) {
        show_message("'%s' command timed out.\n", shown_command(text).c_str());
        return -2;
    }
    if (ret < 0) {
        show_message("'%s' command failed.\n", shown_command(text).c_str());
        return -1;
    }
    if (print)
        show(out_kind::reply, reply.c_str());
    return 0;
}

int take_unanswered()
{
    return std::exchange(unanswered, false) ? 1 : 0;
}
