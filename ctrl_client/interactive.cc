#include "interactive.h"

#include "completion.h"
#include "dispatch.h"
#include "events.h"
#include "line_words.h"
#include "secrets.h"
#include "session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

namespace
{

constexpr int history_limit = 100;
constexpr const char *history_name = ".orvctl_history";

char *make_history_path()
{
    const char *home = getenv("HOME");
    if (home == nullptr)
        return nullptr;
    size_t len = strlen(home) + 1 + strlen(history_name) + 1;
    auto *path = static_cast<char *>(malloc(len));
    if (path != nullptr)
        snprintf(path, len, "%s/%s", home, history_name);
    return path;
}

void remove_secret_entries()
{
    for (int i = 0; i < history_length;) {
        HIST_ENTRY *h = history_get(history_base + i);
        if (h != nullptr && line_carries_secret(h->line)) {
            HIST_ENTRY *removed = remove_history(i);
            if (removed != nullptr)
                free(free_history_entry(removed));
            continue;
        }
        i++;
    }
}

// Stores line unless it repeats the newest entry.
void remember(const char *line)
{
    while (next_history() != nullptr) {
    }
    HIST_ENTRY *prev = previous_history();
    if (prev == nullptr || strcmp(prev->line, line) != 0)
        add_history(line);
    next_history();
}

} // namespace

void interactive_loop()
{
    printf("\nInteractive mode\n\n");
    rl_attempted_completion_function = complete_line;
    char *history_path = make_history_path();
    if (history_path != nullptr) {
        read_history(history_path);
        stifle_history(history_limit);
    }

    for (;;) {
        drain_messages(conn, 0, 0);
        alarm(1);
        char *line = readline("> ");
        if (line == nullptr) {
            alarm(0);
            break;
        }
        if (*line != '\0')
            remember(line);
        alarm(0);
        line[strcspn(line, "\n")] = '\0';
        char *words[max_line_words];
        int count = split_line_words(line, words);
        if (count > 0)
            dispatch_command(conn, count, words);
        free(line);
        if (quit_flag)
            break;
    }

    if (history_path != nullptr) {
        remove_secret_entries();
        write_history(history_path);
        free(history_path);
    }
}

void alarm_tick(int)
{
    // Events already waiting are shown before the PING would take them, so
    // that they too start on a fresh line rather than after the prompt.
    if (conn != nullptr)
        drain_messages(conn, 1, 0);
    if (conn != nullptr && send_command(conn, "PING", 0) != 0) {
        printf("Connection to orvd lost - trying to reconnect\n");
        drop_connection();
    }
    if (conn == nullptr)
        reconnect_iface();
    if (conn != nullptr)
        drain_messages(conn, 1, 0);
    fflush(stdout);
    alarm(1);
}
