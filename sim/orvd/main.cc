// orvd-sim: a stand-in for the supplicant daemon's control interface, so that
// the control client can be tried and tested without the real daemon.
#include "daemon_state.h"
#include "datagram.h"
#include "ifaces.h"
#include "output.h"
#include "sockets.h"
#include "steering.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

const char usage_text[] =
    "usage: orvd-sim [-p DIR] -i IFNAME [-c FILE] [-i IFNAME [-c FILE]]... [-g PATH] [-e] [-q]\n"
    "  -p DIR   directory of the interface sockets (default /var/run/orvd)\n"
    "  -i NAME  serve interface NAME (socket DIR/NAME); may be repeated\n"
    "  -c FILE  configuration file of the interface named by the -i before it\n"
    "  -g PATH  also serve a global control socket at PATH\n"
    "  -e       log every received command on standard output (secrets masked)\n"
    "  -q       quit when standard input is closed\n"
    "  -h       show this text\n"
    "Steering commands are read from standard input; see README.md.\n";

volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig)
{
    stop_signal = sig;
}

struct IfaceOption {
    std::string name;
    std::string conf;
};

// Takes what waits on one socket, a datagram at a time. The socket is
// looked up afresh each time: a command may remove its interface.
void drain_socket(int fd)
{
    Received got;
    for (CtrlSocket *sock; (sock = socket_by_fd(fd)) != nullptr && !g_exit_requested &&
                           !stop_signal && receive_datagram(*sock, got);)
        handle_datagram(*sock, got.from, got.bytes, got.full_len);
}

// Room for any steering command: a whole datagram written with \xHH escapes
// and the longest word in front.
constexpr size_t max_steering_line = 32768;

struct SteeringInput {
    std::string pending;   // the start of the next line
    bool overlong = false; // the rest of a refused line is still to come
};

void refuse_overlong_line()
{
    say("error steering: line longer than " + std::to_string(max_steering_line) +
        " bytes, not run");
}

void run_or_refuse(SteeringInput &in, const std::string &line)
{
    if (in.overlong)
        in.overlong = false; // the tail of the line refused already
    else if (line.size() > max_steering_line)
        refuse_overlong_line();
    else
        run_steering_line(line);
}

// Reads what standard input has, runs every whole line. Returns false at its end.
bool read_steering(SteeringInput &in)
{
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0) {
        if (!in.pending.empty() || in.overlong)
            run_or_refuse(in, in.pending);
        in.pending.clear();
        return false;
    }
    in.pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = in.pending.find('\n')) != std::string::npos && !g_exit_requested) {
        std::string line = in.pending.substr(0, nl);
        in.pending.erase(0, nl + 1);
        run_or_refuse(in, line);
    }
    // A line that never ends (say, /dev/zero) is refused once and dropped as
    // it comes, so it cannot take memory.
    if (in.pending.size() > max_steering_line) {
        if (!in.overlong)
            refuse_overlong_line();
        in.overlong = true;
        in.pending.clear();
    }
    return true;
}

void serve(const sigset_t &unblocked)
{
    bool stdin_open = true;
    SteeringInput steering;
    while (!g_exit_requested && !stop_signal) {
        std::vector<pollfd> fds;
        if (stdin_open)
            fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (const CtrlSocket *s : all_sockets())
            if (s->fd >= 0)
                fds.push_back({s->fd, POLLIN, 0});

        int wait_ms = ms_until_delayed_reply();
        if (outbox_waiting() && (wait_ms < 0 || wait_ms > 20))
            wait_ms = 20;
        if (int flood_ms = run_flood(); flood_ms >= 0 && (wait_ms < 0 || wait_ms > flood_ms))
            wait_ms = flood_ms;
        timespec ts{wait_ms / 1000, (wait_ms % 1000) * 1000000L};
        int rc = ppoll(fds.data(), fds.size(), wait_ms < 0 ? nullptr : &ts, &unblocked);
        if (rc < 0 && errno != EINTR) {
            std::perror("orvd-sim: ppoll");
            return;
        }
        // ppoll takes a pending signal only when it has to wait: with a
        // descriptor always ready (standard input on /dev/zero, a flood of
        // commands) it never would. So the signals get a moment of their own.
        sigset_t held;
        sigprocmask(SIG_SETMASK, &unblocked, &held);
        sigprocmask(SIG_SETMASK, &held, nullptr);
        for (const auto &p : fds) {
            if (rc <= 0 || p.revents == 0 || g_exit_requested || stop_signal)
                continue;
            if (p.fd == STDIN_FILENO) {
                stdin_open = read_steering(steering);
                if (!stdin_open && g_quit_on_eof)
                    g_exit_requested = true;
            } else {
                drain_socket(p.fd);
            }
        }
        send_due_replies();
        flush_outbox();
    }
}

// Says goodbye to every attached client and gives slow ones a moment to
// take what is still queued for them.
void shut_down()
{
    const char *why = stop_signal
                          ? (stop_signal == SIGINT ? "CTRL-EVENT-TERMINATING - signal 2 received"
                                                   : "CTRL-EVENT-TERMINATING - signal 15 received")
                          : "CTRL-EVENT-TERMINATING - terminate requested";
    send_event_everywhere(why);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (outbox_waiting() && std::chrono::steady_clock::now() < give_up) {
        flush_outbox();
        if (outbox_waiting())
            usleep(10000);
    }
    close_all_sockets();
    remove_made_dirs();
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<IfaceOption> iface_opts;
    std::string pending_conf, global_path;
    int opt;
    while ((opt = getopt(argc, argv, "c:eg:hi:p:q")) != -1) {
        switch (opt) {
        case 'c':
            if (iface_opts.empty())
                pending_conf = optarg;
            else
                iface_opts.back().conf = optarg;
            break;
        case 'e':
            g_echo = true;
            break;
        case 'g':
            global_path = optarg;
            break;
        case 'h':
            std::fputs(usage_text, stdout);
            return 0;
        case 'i':
            iface_opts.push_back({optarg, pending_conf});
            pending_conf.clear();
            break;
        case 'p':
            g_socket_dir = optarg;
            break;
        case 'q':
            g_quit_on_eof = true;
            break;
        default:
            std::fputs(usage_text, stderr);
            return 2;
        }
    }
    if (optind < argc || (iface_opts.empty() && global_path.empty()) || !pending_conf.empty()) {
        std::fputs(usage_text, stderr);
        return 2;
    }

    // Standard streams that were closed on us would otherwise be taken by the
    // first sockets, and the steering channel would read from a socket.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);

    // Signals are taken only while waiting, so no step is ever cut in half.
    sigset_t stop_set, unblocked;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGINT);
    sigaddset(&stop_set, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_set, &unblocked);
    sigdelset(&unblocked, SIGINT);
    sigdelset(&unblocked, SIGTERM);
    struct sigaction sa {
    };
    sa.sa_handler = on_stop_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    for (const auto &o : iface_opts) {
        std::string why;
        if (add_iface(o.name, g_socket_dir + "/" + o.name, o.conf, why) == nullptr) {
            std::fprintf(stderr, "orvd-sim: %s\n", why.c_str());
            close_all_sockets();
            remove_made_dirs();
            return 1;
        }
    }
    if (!global_path.empty() && !add_global_socket(global_path)) {
        close_all_sockets();
        remove_made_dirs();
        return 1;
    }

    start_steering();
    say("ready");
    serve(unblocked);
    shut_down();
    return 0;
}
