#include "interactive.h"

#include "above_prompt.h"
#include "completion.h"
#include "dispatch.h"
#include "end_signals.h"
#include "events.h"
#include "job_control.h"
#include "line_words.h"
#include "secrets.h"
#include "session.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <sys/stat.h>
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

// A history path that is there but no regular file (a FIFO would block the
// start, a device take the history) is neither read nor written; said once.
bool history_file_usable(const char *path)
{
    static bool said = false;
    struct stat st {
    };
    if (stat(path, &st) != 0 || S_ISREG(st.st_mode))
        return true;
    if (!said)
        printf("History file %s is not a regular file - history not kept\n", path);
    said = true;
    return false;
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

char *typed_line = nullptr;
bool line_complete = false;

void on_line(char *line)
{
    typed_line = line;
    line_complete = true;
    // Back to the main flow with the terminal as it was; the prompt comes
    // again once the line has run.
    rl_callback_handler_remove();
    set_output(print_output);
}

timespec now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t;
}

// Milliseconds from now until t, at least 0.
long ms_until(const timespec &t)
{
    timespec n = now();
    long ms = (t.tv_sec - n.tv_sec) * 1000 + (t.tv_nsec - n.tv_nsec) / 1000000;
    return ms < 0 ? 0 : ms;
}

timespec one_second_from_now()
{
    timespec t = now();
    t.tv_sec += 1;
    return t;
}

// Shows what completion kept, then events waiting on the connection (a
// bounded share of a flood: the rest comes at the next round).
void show_waiting_events()
{
    show_kept();
    if (conn != nullptr)
        drain_messages();
}

// Reads one line, running the keep-alive once a second and showing events
// as they come while the user types. Returns the line (malloc'ed), or
// nullptr at end of input or when a signal asks for the end.
char *read_line(const sigset_t *wait_mask)
{
    line_complete = false;
    typed_line = nullptr;
    rl_callback_handler_install("> ", on_line);
    set_output(above_prompt_output);
    timespec next_tick = one_second_from_now();
    bool watch_conn = true;
    for (;;) {
        take_pending_end_signal();
        if (line_complete || end_signal != 0)
            break;
        int conn_fd = conn != nullptr && watch_conn ? orv_ctrl_get_fd(conn) : -1;
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {conn_fd, POLLIN, 0}};
        long wait_ms = ms_until(next_tick);
        timespec wait{wait_ms / 1000, (wait_ms % 1000) * 1000000};
        int ready = ppoll(fds, 2, &wait, wait_mask);
        if (ready < 0 && errno != EINTR)
            break;
        if (act_on_job_signals())
            next_tick = now();
        if (ready > 0 && fds[0].revents != 0) {
            rl_callback_read_char();
            // Events that came while Tab asked the daemon; before the
            // command's own when the line is done.
            show_kept();
        } else if (ready > 0 && fds[1].revents != 0) {
            // A socket that reports only an error would wake us at once
            // again; it is left to the next keep-alive.
            watch_conn = (fds[1].revents & POLLIN) != 0;
            if (watch_conn)
                show_waiting_events();
        }
        take_pending_end_signal();
        if (!line_complete && end_signal == 0 && ms_until(next_tick) == 0) {
            keep_alive();
            next_tick = one_second_from_now();
            watch_conn = true;
        }
        if (!line_complete)
            restore_edited_line();
    }
    if (!line_complete) {
        restore_edited_line();
        rl_callback_handler_remove();
        set_output(print_output);
        return nullptr;
    }
    return typed_line;
}

} // namespace

void keep_alive()
{
    // Events already waiting are shown before the PING would take them.
    show_waiting_events();
    // A request that went unanswered since the last keep-alive (Tab's, say)
    // has told the daemon's silence already: the keyboard is not held for
    // it a second time.
    if (take_unanswered())
        return;
    bool lost = conn != nullptr && send_command(conn, "PING", 0) != 0;
    // An end asked for meanwhile comes before a second request.
    take_pending_end_signal();
    if (end_signal != 0)
        return;
    if (lost) {
        show_message("Connection to orvd lost - trying to reconnect\n");
        drop_connection();
    }
    if (conn == nullptr)
        reconnect_iface();
    else if (!attached)
        attach_or_warn();
    if (conn != nullptr)
        drain_messages();
}

void interactive_loop()
{
    printf("\nInteractive mode\n\n");
    rl_attempted_completion_function = complete_line;
    rl_catch_signals = 0;
    rl_instream = stdin;
    rl_outstream = stdout;
    char *history_path = make_history_path();
    if (history_path != nullptr && !history_file_usable(history_path)) {
        free(history_path);
        history_path = nullptr;
    }
    if (history_path != nullptr)
        read_history(history_path);
    stifle_history(history_limit);
    const sigset_t *wait_mask = watch_job_signals(defer_end_signals());

    for (;;) {
        // Without a connection this is a reconnect attempt, as before each
        // prompt.
        drain_messages();
        char *line = read_line(wait_mask);
        if (line == nullptr)
            break;
        if (*line != '\0')
            remember(line);
        line[strcspn(line, "\n")] = '\0';
        char *words[max_line_words];
        int count = split_line_words(line, words);
        if (count > 0)
            dispatch_command(conn, count, words);
        free(line);
        if (quit_flag)
            break;
    }

    // Ctrl-C (SIGINT) and a closed terminal (SIGHUP) save the history as the
    // end of input does; SIGTERM leaves it as it was.
    bool save = end_signal == 0 || end_signal == SIGHUP || end_signal == SIGINT;
    if (history_path != nullptr && save && history_file_usable(history_path)) {
        remove_secret_entries();
        write_history(history_path);
    }
    free(history_path);
}
