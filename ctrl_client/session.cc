#include "session.h"

#include "secrets.h"
#include "terminal_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

orv_ctrl *conn = nullptr;
char *iface_name = nullptr;
const char *socket_dir = default_socket_dir;
int attached = 0;
int quit_flag = 0;
const char *action_path = nullptr;
const char *pidfile_path = nullptr;

namespace
{

void print_unsolicited(char *msg, size_t)
{
    put_daemon_text(msg);
    putchar('\n');
}

} // namespace

orv_ctrl *connect_iface(const char *name)
{
    if (name == nullptr)
        return nullptr;
    size_t len = strlen(socket_dir) + 1 + strlen(name);
    auto *path = static_cast<char *>(malloc(len + 1));
    if (path == nullptr)
        return nullptr;
    snprintf(path, len + 1, "%s/%s", socket_dir, name);
    conn = orv_ctrl_open(path);
    free(path);
    return conn;
}

int attach_or_warn()
{
    if (orv_ctrl_attach(conn) != 0) {
        printf("Warning: Failed to attach to orvd.\n");
        return -1;
    }
    attached = 1;
    return 0;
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
    attach_or_warn();
}

int send_command(orv_ctrl *connection, const char *text, int print)
{
    if (conn == nullptr || connection == nullptr) {
        printf("Not connected to orvd - command dropped.\n");
        return -1;
    }
    char reply[reply_buf_size];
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
        put_daemon_text(reply);
    }
    return 0;
}
