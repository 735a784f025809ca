/*
 * Writes lines to standard output: say writes event lines and log_received writes the -e echo of
 * each datagram, both through write_all.
 */
#include "output.h"

#include "daemon_state.h"
#include "text_util.h"

#include <cerrno>
#include <string>
#include <unistd.h>

bool write_all(int fd, std::string_view text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns zero or fails with anything but EINTR ends the loop with false;
        // partial writes continue from where they stopped.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void say(std::string_view line)
{
    std::string text(line);
    text += '\n';
    // When nobody reads standard output any more, carry on regardless.
    write_all(STDOUT_FILENO, text);
}

void log_received(const CtrlSocket &sock, std::string_view bytes, size_t full_len)
{
    if (!g_echo)
        return;
    std::string line = "recv " + sock.label + " ";
    // An oversized datagram is logged by its length only, with none of its bytes.
    if (full_len > bytes.size())
        line += "[oversized:" + std::to_string(full_len) + "]";
    else
        line += escape_bytes(mask_secrets(bytes));
    say(line);
}
