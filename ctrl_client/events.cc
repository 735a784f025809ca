/*
 * Follows orvd's events in action mode: action_loop waits on the connection, drains waiting
 * messages, and PINGs the daemon after quiet_sec silent seconds. Events reach handle_event through
 * the action_output hook, which tracks the link in link_up and link_id, exports the network id and
 * runs the action program on each change of link state.
 */
#include "events.h"

#include "os_layer.h"
#include "session.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char **environ;

int link_up = 0;
int link_id = 0;

namespace
{

constexpr size_t message_buf_size = 256;
constexpr int quiet_sec = 2; // the daemon gets a PING after this long without a message

int parse_id(const char *token)
{
    long v = strtol(token, nullptr, 10);
    // Clamps to int where long is wider: "9999999999" gives INT_MAX; text without digits gives 0.
    return static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
}

// Exports ORV_ID and ORV_ID_STR from the "[id=N name=STR]" tail of a
// CONNECTED event and returns N, or -1 without such a tail.
int export_network_id(const char *event)
{
    const char *pos = strstr(event, "[id=");
    if (pos == nullptr)
        return -1;
    char *copy = strdup(pos + 4);
    if (copy == nullptr)
        return -1;
    // For "[id=3 name=home]" the copy is "3 name=home]": ORV_ID becomes "3" and ORV_ID_STR "home";
    // with no space after the id, ORV_ID_STR is set empty.
    char *end = copy + strcspn(copy, " ");
    bool ended_copy = *end == '\0';
    *end = '\0';
    int id = parse_id(copy);
    osl_setenv("ORV_ID", copy, 1);
    const char *id_str = "";
    if (!ended_copy) {
        char *eq = strchr(end + 1, '=');
        if (eq != nullptr) {
            id_str = eq + 1;
            eq[1 + strcspn(eq + 1, "]")] = '\0';
        }
    }
    // Set before free(copy), since id_str points into copy.
    osl_setenv("ORV_ID_STR", id_str, 1);
    free(copy);
    return id;
}

} // namespace

int has_prefix(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0 ? 1 : 0;
}

int drain_messages()
{
    if (conn == nullptr) {
        reconnect_iface();
        return 0;
    }
    // At most drain_limit messages per call; 1 means the limit was reached and more may wait, 0
    // that the queue ran dry or a read failed.
    for (int n = 0; n < drain_limit; n++) {
        if (conn == nullptr || !orv_ctrl_pending(conn))
            return 0;
        char msg[message_buf_size];
        size_t len = sizeof msg - 1;
        if (orv_ctrl_recv(conn, msg, &len) != 0) {
            show_message("Could not read pending message.\n");
            return 0;
        }
        msg[len] = '\0';
        show(out_kind::event, msg);
    }
    return 1;
}

void action_output(out_kind kind, std::string_view text)
{
    if (kind != out_kind::event) {
        print_output(kind, text);
        return;
    }
    // Copied so handle_event gets terminated text, which a string_view need not be.
    std::string event(text);
    handle_event(event.c_str());
}

void handle_event(const char *text)
{
    const char *event = text;
    // Skips a leading "<...>" tag; without '>' the text is matched whole.
    if (text[0] == '<') {
        const char *gt = strchr(text, '>');
        if (gt != nullptr)
            event = gt + 1;
    }

    if (has_prefix(event, "CTRL-EVENT-CONNECTED ")) {
        // Cleared first so a CONNECTED without an id tail leaves no id of an earlier network.
        osl_unsetenv("ORV_ID");
        osl_unsetenv("ORV_ID_STR");
        osl_unsetenv("ORV_CTRL_DIR");
        int id = export_network_id(event);
        osl_setenv("ORV_CTRL_DIR", socket_dir, 1);
        // A repeated CONNECTED for the same id while up runs no action; tail-less events all have
        // id -1, so they count as one network.
        if (link_up && id == link_id)
            return;
        link_up = 1;
        link_id = id;
        run_action(action_path, iface_name, "CONNECTED");
    } else if (has_prefix(event, "CTRL-EVENT-DISCONNECTED ")) {
        if (!link_up)
            return;
        link_up = 0;
        run_action(action_path, iface_name, "DISCONNECTED");
    } else if (has_prefix(event, "CTRL-EVENT-TERMINATING ")) {
        show_message("orvd is terminating - stop monitoring\n");
        fflush(stdout);
        quit_flag = 1;
    }
}

void run_action(const char *program, const char *interface, const char *event)
{
    if (program == nullptr)
        return;
    // Without an interface name (a global socket) the action gets an empty one.
    char *argv[] = {const_cast<char *>(program), const_cast<char *>(interface ? interface : ""),
                    const_cast<char *>(event), nullptr};
    pid_t pid;
    // Flushed so earlier output precedes the action's; posix_spawn does no PATH search, so program
    // must be a path.
    fflush(stdout);
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void action_loop()
{
    set_output(action_output);
    int fd = orv_ctrl_get_fd(conn);
    while (!quit_flag) {
        int res = orv_ctrl_wait_fd(fd, quiet_sec);
        // An interrupted wait falls through to drain_messages, which returns at once when nothing
        // is pending.
        if (res < 0 && errno != EINTR) {
            perror("select"); // the message's fixed prefix, whatever the wait
            break;
        }
        if (res != 0) {
            drain_messages();
            continue;
        }
        std::string reply;
        // Reached only after quiet_sec silent seconds: no reply, or one not starting with PONG,
        // ends the loop.
        if (request("PING", &reply) != 0 || reply.compare(0, 4, "PONG") != 0) {
            show_message("orvd did not reply to PING command - exiting\n");
            break;
        }
        if (!attached && !quit_flag)
            attach_or_warn();
    }
}
