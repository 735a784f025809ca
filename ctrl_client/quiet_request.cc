#include "quiet_request.h"

#include "session.h"
#include "terminal_text.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

std::vector<std::string> kept_events;

void keep_event(char *msg, size_t len)
{
    kept_events.emplace_back(msg, len);
}

} // namespace

bool quiet_request(const char *text, std::string *reply)
{
    if (conn == nullptr)
        return false;
    char buf[reply_buf_size];
    size_t len = sizeof buf - 1;
    if (orv_ctrl_request(conn, text, strlen(text), buf, &len, keep_event) != 0)
        return false;
    reply->assign(buf, len);
    return true;
}

void print_kept_events()
{
    for (const std::string &msg : kept_events) {
        put_daemon_text(msg.c_str());
        putchar('\n');
    }
    kept_events.clear();
}
