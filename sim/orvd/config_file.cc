/*
 * Reads and writes an interface's configuration file. load_config takes the whole text from
 * read_config_text and goes through it line by line: global name=value lines, of which only
 * ap_scan is kept; multi-line network blocks, whose lines go to set_block_var; and one-line
 * blocks, which go to set_one_line_block. Networks and ap_scan are built in local variables and
 * moved into the Iface only after the last line has passed, so a failure leaves the interface as
 * it was. save_config writes the same format to a side file and renames it over the original.
 */
#include "config_file.h"

#include "networks.h"
#include "output.h"
#include "text_util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Strips blanks and tabs at both ends and also '\r' at the end, so lines of a file with CRLF
// endings still compare equal to "}" and "network={".
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// True only for a non-empty run of ASCII letters, digits and underscores; the cast to unsigned
// char keeps isalnum defined for bytes above 127.
bool is_identifier(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
}

// The whole file, opened without blocking so that a FIFO cannot hold up the
// daemon, and refused unless it is a regular file. A missing file is empty.
bool read_config_text(const std::string &path, std::string &text, std::string &why)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing file returns true with text untouched. Text is appended to, so the caller must
        // pass it in empty.
        if (errno == ENOENT)
            return true;
        why = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {
    };
    // fstat looks at the descriptor already opened, so the type check applies to the very file
    // that will be read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        why = path + ": not a regular file";
        return false;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than reported as an error.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// One name=value inside a network block: nullptr, or why the line is bad.
const char *set_block_var(Network &net, std::string_view name, std::string_view value)
{
    int n = 0;
    // disabled has its own field in Network rather than an entry in vars, so it is handled here;
    // values above 1 are refused. Every other name is left to set_network_var.
    if (name == "disabled") {
        if (!parse_number(value, n) || n > 1)
            return "bad disabled value";
        net.disabled = n == 1;
        return nullptr;
    }
    return set_network_var(net, name, value) ? nullptr : "unknown network variable or bad value";
}

// The body of a block written on one line, `network={ssid="a" psk="..."}`:
// name=value pairs separated by blanks, a quoted value running to its
// closing quote.
bool set_one_line_block(Network &net, std::string_view body)
{
    // Example: the body `ssid="a b" psk=x` gives name ssid with value `"a b"`, because the quote
    // makes the value run to its closing quote; then the trimmed rest `psk=x` gives psk with value
    // x, which runs to the end of the body.
    for (body = trim(body); !body.empty(); body = trim(body)) {
        size_t eq = body.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return false;
        std::string_view name = body.substr(0, eq);
        body.remove_prefix(eq + 1);
        size_t end = body.find_first_of(" \t");
        // A quoted value ignores blanks inside it, so the end found above is replaced. Text glued
        // after the closing quote, as in `"a"x`, is left for the next pass, which finds no '=' and
        // fails.
        if (!body.empty() && body.front() == '"') {
            size_t close_quote = body.find('"', 1);
            if (close_quote == std::string_view::npos)
                return false;
            end = close_quote + 1;
        }
        if (end == std::string_view::npos)
            end = body.size();
        if (set_block_var(net, name, body.substr(0, end)) != nullptr)
            return false;
        body.remove_prefix(end);
    }
    return true;
}

} // namespace

bool load_config(Iface &ifc, std::string &why)
{
    std::string text;
    if (!read_config_text(ifc.conf_path, text, why))
        return false;
    std::istringstream in(text);
    std::vector<Network> nets;
    int ap_scan = 1;
    bool in_block = false;
    std::string line;
    // lineno counts every line, blank and comment lines included, so the number put in `why`
    // matches the line in the file.
    for (int lineno = 1; std::getline(in, line); ++lineno) {
        std::string_view l = trim(line);
        // fail sets `why` and returns false; each use returns that false from load_config at once.
        auto fail = [&](const char *what) {
            why = ifc.conf_path + ":" + std::to_string(lineno) + ": " + what;
            return false;
        };
        if (l.empty() || l.front() == '#')
            continue;
        if (l.starts_with("network={")) {
            if (in_block)
                return fail("network block inside a network block");
            Network n;
            // Ids are positions in file order (0, 1, 2, ...). The entry is pushed before its body
            // is parsed, so a one-line body writes into nets.back().
            n.id = static_cast<int>(nets.size());
            nets.push_back(n);
            // Skips the nine characters of "network={". Example: `network={ssid="x"}` leaves
            // `ssid="x"}`; the last character must be '}', and `ssid="x"` is parsed as the body.
            // Nothing after the brace opens a multi-line block.
            std::string_view rest = trim(l.substr(9));
            if (rest.empty()) {
                in_block = true;
            } else if (rest.back() != '}' ||
                       !set_one_line_block(nets.back(), rest.substr(0, rest.size() - 1))) {
                return fail("bad network block on one line");
            }
            continue;
        }
        if (l == "}") {
            if (!in_block)
                return fail("'}' outside a network block");
            in_block = false;
            continue;
        }
        size_t eq = l.find('=');
        if (eq == std::string_view::npos || eq == 0)
            return fail("expected name=value");
        std::string_view name = l.substr(0, eq), value = l.substr(eq + 1);
        int n = 0;
        if (!in_block) {
            // Outside a block the name must be an identifier, which also catches a stray
            // "network=" line that lacks its brace.
            if (!is_identifier(name) || name == "network")
                return fail("expected name=value or network={");
            if (name == "ap_scan") {
                // Values above 2 are refused.
                if (!parse_number(value, n) || n > 2)
                    return fail("bad ap_scan value");
                ap_scan = n;
            }
            // Other global settings belong to the real daemon; they are kept
            // out of the model and not an error.
            continue;
        }
        // Inside a block the leading tab of a line is already gone, because the whole line was
        // trimmed.
        if (const char *bad = set_block_var(nets.back(), name, value))
            return fail(bad);
    }
    // A file that ends inside a block fails, and nothing is committed.
    if (in_block) {
        why = ifc.conf_path + ": network block not closed";
        return false;
    }
    ifc.networks = std::move(nets);
    // next_id follows the last id read from the file, because those ids run from 0 to the count
    // minus 1.
    ifc.next_id = static_cast<int>(ifc.networks.size());
    ifc.ap_scan = ap_scan;
    return true;
}

bool save_config(const Iface &ifc)
{
    // With no configuration path there is nowhere to write, so the call fails.
    if (ifc.conf_path.empty())
        return false;
    // Values are written exactly as they are held, quotes included, so load_config reads them back
    // the same. disabled is written on its own line, since it is not among vars.
    std::string text = "# written by orvd-sim\nap_scan=" + std::to_string(ifc.ap_scan) + "\n";
    for (const auto &n : ifc.networks) {
        text += "\nnetwork={\n";
        for (const auto &[k, v] : n.vars)
            text += "\t" + k + "=" + v + "\n";
        if (n.disabled)
            text += "\tdisabled=1\n";
        text += "}\n";
    }
    // The text goes to path + ".new", is flushed with fsync, and only then renamed over the file.
    // On any failure the side file is unlinked and the original stays as it was.
    std::string tmp = ifc.conf_path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // fchmod forces 0600 even when a leftover .new file already existed, because the mode given to
    // open applies only to a file it creates.
    bool ok = fchmod(fd, 0600) == 0 && write_all(fd, text) && fsync(fd) == 0;
    // close runs even after an earlier failure, so the descriptor is always released; a failing
    // close also counts as failure.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), ifc.conf_path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}
