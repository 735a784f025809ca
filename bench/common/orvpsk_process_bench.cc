// Times orvpsk as a whole process against `openssl kdf ... PBKDF2` deriving
// the same 32-byte key, alternating the two, and prints both medians and the
// ratio (target: orvpsk in at most half of openssl's time). Every run's key
// is checked against the other program's.
//   orvpsk-process-bench [ROUNDS]
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace
{

const std::string ssid = "ThisIsASSID";
const std::string passphrase = "ThisIsAPassword";
constexpr double target_ratio = 0.5;

struct Timed {
    double seconds = -1;    // wall-clock; negative when the program failed
    double cpu_seconds = 0; // user and system time of the child
    std::string out;
};

Timed timed_run(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&fa, out[0]);

    Timed t;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return {};
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        t.out.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        t.seconds = std::chrono::duration<double>(end - start).count();
    auto secs = [](const timeval &tv) {
        return static_cast<double>(tv.tv_sec) + tv.tv_usec * 1e-6;
    };
    t.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
    return t;
}

// The key in lower-case hex from orvpsk's "\tpsk=" line.
std::string orvpsk_key(const std::string &out)
{
    const auto pos = out.find("\tpsk=");
    return pos == std::string::npos ? "" : out.substr(pos + 5, 64);
}

// The key in lower-case hex from openssl's "F4:2C:..." line.
std::string openssl_key(const std::string &out)
{
    std::string key;
    for (char c : out)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    const std::vector<std::string> orvpsk = {ORVPSK_PATH, ssid, passphrase};
    const std::vector<std::string> openssl = {
        "openssl", "kdf",          "-keylen", "32",
        "-kdfopt", "digest:SHA1",  "-kdfopt", "pass:" + passphrase,
        "-kdfopt", "salt:" + ssid, "-kdfopt", "iter:4096",
        "PBKDF2"};

    std::vector<double> orvpsk_times, openssl_times, orvpsk_cpu, openssl_cpu;
    for (int i = 0; i < rounds; i++) {
        const Timed a = timed_run(orvpsk);
        const Timed b = timed_run(openssl);
        if (a.seconds < 0 || b.seconds < 0) {
            fprintf(stderr, "a run failed (orvpsk %s, openssl %s)\n",
                    a.seconds < 0 ? "failed" : "ok", b.seconds < 0 ? "failed" : "ok");
            return 1;
        }
        const std::string ka = orvpsk_key(a.out);
        const std::string kb = openssl_key(b.out);
        if (ka.size() != 64 || ka != kb) {
            fprintf(stderr, "the keys differ: orvpsk %s, openssl %s\n", ka.c_str(), kb.c_str());
            return 1;
        }
        orvpsk_times.push_back(a.seconds);
        openssl_times.push_back(b.seconds);
        orvpsk_cpu.push_back(a.cpu_seconds);
        openssl_cpu.push_back(b.cpu_seconds);
    }

    const double ours = median(orvpsk_times);
    const double theirs = median(openssl_times);
    const double ratio = ours / theirs;
    const double ours_cpu = median(orvpsk_cpu);
    const double theirs_cpu = median(openssl_cpu);
    printf("%d rounds, medians of wall-clock time: orvpsk %.2f ms, openssl kdf PBKDF2 %.2f ms\n",
           rounds, ours * 1e3, theirs * 1e3);
    printf("medians of CPU time (user + system): orvpsk %.2f ms, openssl %.2f ms, ratio %.2f\n",
           ours_cpu * 1e3, theirs_cpu * 1e3, ours_cpu / theirs_cpu);
    // On a busy machine the fastest run is the one least disturbed by others.
    const double ours_min = *std::min_element(orvpsk_times.begin(), orvpsk_times.end());
    const double theirs_min = *std::min_element(openssl_times.begin(), openssl_times.end());
    printf("fastest runs: orvpsk %.2f ms, openssl %.2f ms, ratio %.2f\n", ours_min * 1e3,
           theirs_min * 1e3, ours_min / theirs_min);
    printf("ratio of median wall-clock time orvpsk / openssl %.2f (target at most %.1f: %s)\n",
           ratio, target_ratio, ratio <= target_ratio ? "met" : "NOT met");
    return 0;
}
