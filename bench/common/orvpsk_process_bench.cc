// Times orvpsk as a whole process against `openssl kdf ... PBKDF2` deriving
// the same 32-byte key, alternating the two, and prints both medians and the
// ratio (target: orvpsk in at most 0.45 times openssl's time). Every run's key
// is checked against the other program's.
//   orvpsk-process-bench [ROUNDS]
#include "timed_run.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using kit_bench::median;
using kit_bench::Timed;
using kit_bench::timed_run;

namespace
{

const std::string ssid = "ThisIsASSID";
const std::string passphrase = "ThisIsAPassword";
constexpr double target_ratio = 0.45;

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
        if (!a.ok || !b.ok) {
            fprintf(stderr, "a run failed (orvpsk %s, openssl %s)\n", a.ok ? "ok" : "failed",
                    b.ok ? "ok" : "failed");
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
    printf("ratio of median wall-clock time orvpsk / openssl %.2f (target at most %.2f: %s)\n",
           ratio, target_ratio, ratio <= target_ratio ? "met" : "NOT met");
    return 0;
}
