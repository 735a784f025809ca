// orvd-sim's datagram handler, on a run of datagrams from one client over a
// real socket of an interface (files in a scratch folder, removed at exit).
// Checked per datagram: exactly one reply, never beginning with '<', and
// every other datagram to the client an event beginning with '<'; one log
// line of printable ASCII; an oversized datagram answered "FAIL\n". At the
// end, whatever network list the commands built survives the configuration
// file: saved and read back, it is the same list.
//
// Input: a flag byte (bit 0: the first datagram arrives cut, as an oversized
// one), a separator byte, then the datagrams divided by the separator.
// INTERFACE_ADD with a '/' is left out, so that no file is made or read
// outside the scratch folder (the working directory while a run lasts; give
// libFuzzer an absolute -artifact_prefix).
#include "config_round_trip.h"
#include "datagram.h"
#include "ifaces.h"
#include "scratch_dir.h"
#include "sockets.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

constexpr size_t max_datagrams = 16;
const char initial_config[] =
    "ap_scan=1\nnetwork={\n\tssid=\"home\"\n\tpsk=\"secret passphrase\"\n"
    "}\nnetwork={\n\tssid=6f6666696365\n\tkey_mgmt=NONE\n\tdisabled=1\n}\n";

int client = -1; // the client's socket, at an abstract address
PeerAddr client_addr;
int log_pipe = -1; // standard output, where the -e log goes
int home_dir = -1; // the working directory outside a run

std::string read_log()
{
    std::string text;
    char buf[8192];
    ssize_t n;
    while ((n = read(log_pipe, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

void reset_daemon()
{
    finish_iface_removals();
    close_all_sockets();
    g_ifaces.clear();
    remove_made_dirs();
    g_exit_requested = false;
    g_debug_level = 2;
    g_echo = true;
    for (const auto &entry : std::filesystem::directory_iterator(scratch_dir()))
        std::filesystem::remove_all(entry.path());
    FILE *f = fopen("wlan0.conf", "w");
    if (f == nullptr || fputs(initial_config, f) < 0 || fclose(f) != 0)
        abort();
    std::string why;
    if (add_iface("wlan0", scratch_dir() + "/wlan0", "wlan0.conf", why) == nullptr) {
        fprintf(stderr, "%s\n", why.c_str());
        abort();
    }
    read_log();
    char buf[8];
    while (recv(client, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
    }
}

bool printable_line(std::string_view line)
{
    for (unsigned char c : line)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    home_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home_dir < 0)
        abort();
    scratch_dir();
    g_socket_dir = scratch_dir();

    client = socket(AF_UNIX, SOCK_DGRAM, 0);
    client_addr.addr.sun_family = AF_UNIX;
    const int len = snprintf(client_addr.addr.sun_path + 1, sizeof client_addr.addr.sun_path - 1,
                             "orvkit-fuzz-client-%d", static_cast<int>(getpid()));
    client_addr.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
    if (client < 0 ||
        bind(client, reinterpret_cast<const sockaddr *>(&client_addr.addr), client_addr.len) != 0)
        abort();

    int fds[2];
    if (pipe(fds) != 0 || dup2(fds[1], STDOUT_FILENO) < 0)
        abort();
    close(fds[1]);
    log_pipe = fds[0];
    fcntl(log_pipe, F_SETFL, O_NONBLOCK);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const char separator = static_cast<char>(data[1]);
    std::string_view rest(reinterpret_cast<const char *>(data) + 2, size - 2);
    std::vector<std::string_view> datagrams;
    while (!rest.empty() && datagrams.size() < max_datagrams) {
        const size_t cut = std::min(rest.find(separator), rest.size());
        datagrams.push_back(rest.substr(0, cut));
        rest.remove_prefix(std::min(rest.size(), cut + 1));
    }

    if (chdir(scratch_dir().c_str()) != 0)
        abort();
    reset_daemon();
    for (size_t i = 0; i < datagrams.size() && !g_exit_requested && !g_ifaces.empty(); i++) {
        const std::string_view d = datagrams[i];
        if (d.starts_with("INTERFACE_ADD ") && d.find('/') != std::string_view::npos)
            continue;
        const bool oversized = i == 0 && (data[0] & 1);
        CtrlSocket &sock = g_ifaces.front()->ctrl;
        const std::string label = sock.label;
        handle_datagram(sock, client_addr, d, d.size() + (oversized ? 1 : 0));
        flush_outbox();

        std::vector<std::string> replies;
        char buf[65536];
        ssize_t n;
        while ((n = recv(client, buf, sizeof buf, MSG_DONTWAIT)) >= 0) {
            const std::string got(buf, static_cast<size_t>(n));
            if (got.empty() || got[0] != '<')
                replies.push_back(got);
        }
        if (replies.size() != 1 || (oversized && replies[0] != "FAIL\n")) {
            fprintf(stderr, "%zu replies\n", replies.size());
            abort();
        }
        const std::string log = read_log();
        const std::string head = "recv " + label + " ";
        if (!log.starts_with(head) || !log.ends_with('\n') ||
            !printable_line(std::string_view(log).substr(0, log.size() - 1)))
            abort();
        if (oversized && log != head + "[oversized:" + std::to_string(d.size() + 1) + "]\n")
            abort();
    }
    for (const auto &ifc : g_ifaces)
        saved_and_loaded(*ifc, "round_trip.conf");
    if (fchdir(home_dir) != 0)
        abort();
    return 0;
}
