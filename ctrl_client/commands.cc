/*
 * Holds the client's shared connection state and the calls that open, drop and reopen the link to
 * orvd, send one command and run a typed command word. connect_iface sets the global conn,
 * drop_connection detaches first when attached and clears conn and attached, and send_command
 * refuses while conn is null, even when handed another handle.
 */
#include "commands.h"

#include "command_table.h"
#include "secrets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

orv_ctrl *conn = nullptr;
char *iface_name = nullptr;
const char *socket_dir = default_socket_dir;
int attached = 0;
int quit_flag = 0;
const char *action_path = nullptr;
const char *pidfile_path = nullptr;

namespace
{

constexpr size_t reply_buf_size = 2048;

// Gets each event that arrives before a reply, already terminated, and prints it on its own line.
void print_unsolicited(char *msg, size_t)
{
    printf("%s\n", msg);
}

// Drops words[0], the command word: count 3 with {"set","a","b"} runs the routine with 2 and
// {"a","b"}.
void run_entry(const command_entry &e, orv_ctrl *connection, int count, char *words[])
{
    e.run(e, connection, count - 1, words + 1);
}

} // namespace

orv_ctrl *connect_iface(const char *name)
{
    if (name == nullptr)
        return nullptr;
    // Room for socket_dir, a slash and name: "/run/o" and "eth0" give len 11 and a 12-byte buffer
    // with the terminator.
    size_t len = strlen(socket_dir) + 1 + strlen(name);
    auto *path = static_cast<char *>(malloc(len + 1));
    if (path == nullptr)
        return nullptr;
    snprintf(path, len + 1, "%s/%s", socket_dir, name);
    conn = orv_ctrl_open(path);
    free(path);
    return conn;
}

void drop_connection()
{
    if (conn == nullptr)
        return;
    if (attached) {
        orv_ctrl_detach(conn);
        attached = 0;
    }
    orv_ctrl_close(conn);
    conn = nullptr;
}

void reconnect_iface()
{
    drop_connection();
    if (connect_iface(iface_name) == nullptr)
        return;
    printf("Connection to orvd re-established\n");
    if (orv_ctrl_attach(conn) == 0)
        attached = 1;
    else
        printf("Warning: Failed to attach to orvd.\n");
}

int send_command(orv_ctrl *connection, const char *text, int print)
{
    if (conn == nullptr || connection == nullptr) {
        printf("Not connected to orvd - command dropped.\n");
        return -1;
    }
    char reply[reply_buf_size];
    // One byte is held back so even a 2047-byte reply can be terminated before printing.
    size_t len = sizeof reply - 1;
    int ret = orv_ctrl_request(connection, text, strlen(text), reply, &len, print_unsolicited);
    if (ret == -2) {
        printf("'%s' command timed out.\n", shown_command(text).c_str());
        return -2;
    }
    if (ret < 0) {
        printf("'%s' command failed.\n", shown_command(text).c_str());
        return -1;
    }
    if (print) {
        reply[len] = '\0';
        printf("%s", reply);
    }
    return 0;
}

void dispatch_command(orv_ctrl *connection, int count, char *words[])
{
    const char *typed = words[0];
    size_t typed_len = strlen(typed);
    const command_entry *found = nullptr;
    int matches = 0;
    // An exact match runs at once even when it also begins other words; otherwise each word that
    // typed begins is counted and the last kept. With words set and settle, "set" runs set and
    // "se" is ambiguous.
    for (const auto &e : command_table) {
        if (strncasecmp(typed, e.word, typed_len) != 0)
            continue;
        if (strcasecmp(typed, e.word) == 0) {
            run_entry(e, connection, count, words);
            return;
        }
        found = &e;
        matches++;
    }
    // A second scan lists every candidate in table order.
    if (matches > 1) {
        printf("Ambiguous command '%s'; possible commands:", typed);
        for (const auto &e : command_table)
            if (strncasecmp(typed, e.word, typed_len) == 0)
                printf(" %s", e.word);
        printf("\n");
    } else if (matches == 1) {
        run_entry(*found, connection, count, words);
    } else {
        printf("Unknown command '%s'\n", typed);
    }
}
