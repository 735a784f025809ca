// orvpsk: turns an SSID and a WPA passphrase into the 256-bit pre-shared key
// and prints a network block for the daemon's configuration file.
#include "network_block.h"
#include "secret_wipe.h"
#include "sha1_hmac.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <unistd.h>

namespace
{

// 63 bytes, one more to tell a longer line from a 63-byte one, and the NUL.
constexpr size_t passphrase_buf_len = 65;
constexpr size_t min_passphrase_len = 8;
constexpr size_t max_passphrase_len = 63;
constexpr size_t psk_len = 32;
constexpr int psk_iterations = 4096;

// One line from standard input into buf: up to and including a newline, to
// the end of input, or size - 1 bytes, then a NUL. It reads the descriptor a
// byte at a time so that no stdio buffer keeps a copy of the passphrase and
// nothing after the line is consumed. False if nothing could be read.
bool read_line(char *buf, size_t size)
{
    size_t n = 0;
    while (n + 1 < size) {
        const ssize_t r = read(STDIN_FILENO, buf + n, 1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            break;
        if (buf[n++] == '\n')
            break;
    }
    buf[n] = '\0';
    return n > 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2) {
        printf("usage: orvpsk <ssid> [passphrase]\n\n"
               "If passphrase is left out, it will be read from stdin\n");
        return 1;
    }
    const char *ssid = argv[1];

    char line[passphrase_buf_len];
    wipe_on_exit wipe_line(line);
    char *passphrase = nullptr;
    if (argc < 3) {
        printf("# reading passphrase from stdin\n");
        fflush(stdout);
        if (!read_line(line, sizeof line)) {
            printf("Failed to read passphrase\n");
            return 1;
        }
        line[strcspn(line, "\r\n")] = '\0';
        passphrase = line;
    } else {
        passphrase = argv[2];
    }
    const size_t passphrase_len = strlen(passphrase);
    // Covers the command-line copy too, whichever way main is left.
    wipe_on_exit wipe_passphrase(passphrase, passphrase_len);

    if (passphrase_len < min_passphrase_len || passphrase_len > max_passphrase_len) {
        printf("Passphrase must be 8..63 characters\n");
        return 1;
    }

    uint8_t psk[psk_len];
    wipe_on_exit wipe_psk(psk);
    pbkdf2_hmac_sha1(passphrase, {reinterpret_cast<const uint8_t *>(ssid), strlen(ssid)},
                     psk_iterations, psk);
    secret_wipe(passphrase, passphrase_len);

    print_network_block(stdout, ssid, psk);
    // A block that did not reach its reader is a failure, not a success.
    if (fflush(stdout) != 0 || ferror(stdout))
        return 1;
    return 0;
}
