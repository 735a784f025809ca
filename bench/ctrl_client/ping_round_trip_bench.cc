// Times `orvctl ping` as a whole process against the minimal client doing the
// same bind, connect, send and receive, alternating the two against one
// daemon socket, and prints both medians and their ratio.
//   orvctl-ping-bench [ITERATIONS]
#include "timed_run.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Answers every datagram; PING with "PONG\n".
void serve(int sock, const std::atomic<bool> &stop)
{
    while (!stop) {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 50) != 1)
            continue;
        char buf[4096];
        sockaddr_un from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(sock, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0)
            continue;
        bool ping = n == 4 && memcmp(buf, "PING", 4) == 0;
        const char *reply = ping ? "PONG\n" : "UNKNOWN COMMAND\n";
        sendto(sock, reply, strlen(reply), 0, reinterpret_cast<sockaddr *>(&from), len);
    }
}

// The time of one run in microseconds, or a negative value when the program
// failed or did not print the PONG.
double ping_micros(const std::vector<std::string> &argv)
{
    const kit_bench::Timed t = kit_bench::timed_run(argv);
    return t.ok && t.out == "PONG\n" ? t.seconds * 1e6 : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    int iterations = argc > 1 ? atoi(argv[1]) : 300;
    if (iterations < 1)
        iterations = 1;
    std::string bin = argv[0];
    bin = bin.substr(0, bin.rfind('/') + 1);

    char dir_tmpl[] = "/tmp/orvctl-bench-XXXXXX";
    if (mkdtemp(dir_tmpl) == nullptr)
        return 1;
    std::string dir = dir_tmpl;
    std::string sock_path = dir + "/wlan0";
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
    if (bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return 1;
    std::atomic<bool> stop{false};
    std::thread daemon(serve, sock, std::cref(stop));

    const std::vector<std::string> orvctl = {bin + "orvctl", "-p", dir, "-i", "wlan0", "ping"};
    const std::vector<std::string> minimal = {bin + "orvctl-min-client", sock_path, "PING"};
    std::vector<double> t_orvctl, t_min;
    int failures = 0;
    for (int i = 0; i < iterations + 5; ++i) {
        double a = ping_micros(orvctl);
        double b = ping_micros(minimal);
        if (a < 0 || b < 0) {
            failures++;
            continue;
        }
        if (i >= 5) { // the first runs warm the caches
            t_orvctl.push_back(a);
            t_min.push_back(b);
        }
    }
    stop = true;
    daemon.join();
    close(sock);
    unlink(sock_path.c_str());
    rmdir(dir.c_str());

    if (failures != 0 || t_orvctl.empty()) {
        fprintf(stderr, "orvctl-ping-bench: %d runs failed\n", failures);
        return 1;
    }
    double mo = kit_bench::median(t_orvctl), mm = kit_bench::median(t_min);
    printf("one-shot ping round trip, %zu runs each (median)\n", t_orvctl.size());
    printf("  orvctl          %8.1f us\n", mo);
    printf("  minimal client  %8.1f us\n", mm);
    printf("  ratio           %8.2f (target at most 1.30)\n", mo / mm);
    return 0;
}
