/*
 * Helpers for tests that run programs and work with files. run_process starts a program with
 * posix_spawnp, feeds it opts.input and collects its standard output and error in one poll loop
 * until both pipes close or time runs out, then reaps it. program_argv, which Child also uses,
 * puts KIT_RUNNER before programs that sit in KIT_BIN_DIR, and kit_bin builds such paths.
 * ScratchDir owns a temporary directory that is removed with its contents on destruction, and
 * read_file and write_file move whole files.
 */
#include "process.h"

#include "spawn_parts.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace kit_test
{
ProcessResult run_process(const std::vector<std::string> &argv_in, const ProcessOptions &opts)
{
    std::vector<std::string> argv = program_argv(argv_in);
    std::vector<std::string> envv = child_environment(opts.env, opts.unset);
    auto c_argv = c_strings(argv);
    auto c_env = c_strings(envv);

    Pipe in, out, err;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
    if (!opts.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());

    // A child that exits before reading all its input must not take us down with
    // SIGPIPE; the child itself gets the default disposition back.
    signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // posix_spawnp searches PATH when argv[0] has no slash, and returns an error number rather
    // than setting errno.
    int rc = posix_spawnp(&pid, c_argv[0], &fa, &attr, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
    // Closing our copies of the child's ends lets the reads see end of file once the child closes
    // its own.
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);

    ProcessResult result;
    size_t written = 0;
    // Empty input closes the write end at once so the child sees end of input; otherwise
    // non-blocking writes keep a full pipe from stalling the loop that drains the output.
    if (opts.input.empty())
        in.close_end(1);
    else
        fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<long>(opts.timeout_seconds * 1000));
    // Only the two output pipes keep the loop going; the input pipe alone never does.
    while (out.fd[0] >= 0 || err.fd[0] >= 0) {
        // Closed ends are -1, and poll ignores negative descriptors, so the array layout stays
        // fixed.
        pollfd fds[3] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}, {in.fd[1], POLLOUT, 0}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The child is killed but still reaped below, so a timed-out run reports status 137.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        std::string *sinks[2] = {&result.out, &result.err};
        Pipe *pipes[2] = {&out, &err};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0)
                sinks[i]->append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                pipes[i]->close_end(0);
        }
        if (fds[2].revents != 0) {
            // A short write leaves the rest for the next POLLOUT, so large input goes in
            // pipe-sized pieces.
            ssize_t n = write(in.fd[1], opts.input.data() + written, opts.input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if (n < 0 || written == opts.input.size())
                in.close_end(1);
        }
    }
    // Also closes the input when the loop ended early on a timeout or a poll error.
    in.close_end(1);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> program_argv(const std::vector<std::string> &argv)
{
    const char *runner = getenv("KIT_RUNNER");
    const char *dir = getenv("KIT_BIN_DIR");
    // Without a non-empty runner or a bin directory, or for an empty argv, argv comes back
    // unchanged.
    if (argv.empty() || runner == nullptr || *runner == '\0' || dir == nullptr)
        return argv;
    namespace fs = std::filesystem;
    // Compared as written: kit_bin's paths, not whatever links lead there.
    fs::path bin_dir = fs::path(dir).lexically_normal();
    // A trailing slash leaves an empty filename, and taking the parent path drops it, so "/x/bin/"
    // and "/x/bin" compare equal.
    if (!bin_dir.has_filename())
        bin_dir = bin_dir.parent_path();
    // Only a program directly in the bin directory gets the runner: "/x/bin/tool" matches, while
    // "/x/bin/sub/tool" and a bare "tool" do not.
    if (fs::path(argv[0]).lexically_normal().parent_path() != bin_dir)
        return argv;
    std::vector<std::string> out{runner};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

std::string kit_bin(std::string_view name)
{
    const char *dir = getenv("KIT_BIN_DIR");
    if (dir == nullptr)
        throw std::runtime_error("KIT_BIN_DIR is not set");
    return std::string(dir) + "/" + std::string(name);
}

ScratchDir::ScratchDir(std::string_view prefix)
{
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, which is why the string's own buffer is passed.
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
    path = tmpl;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path, ec);
}

std::string read_file(const std::filesystem::path &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file reads as empty instead of throwing.
    if (fd < 0 && errno == ENOENT)
        return {};
    if (fd < 0)
        throw std::runtime_error("read " + path.string() + ": " + strerror(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            throw std::runtime_error("read " + path.string() + ": " + strerror(err));
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return out;
}

void write_file(const std::filesystem::path &path, std::string_view bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::runtime_error("write " + path.string() + ": " + strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A zero-byte write sets no errno, so EIO supplies the message.
            const int err = n < 0 ? errno : EIO;
            close(fd);
            throw std::runtime_error("write " + path.string() + ": " + strerror(err));
        }
        done += static_cast<size_t>(n);
    }
    // close can report a deferred write error, so its result is checked too.
    if (close(fd) != 0)
        throw std::runtime_error("write " + path.string() + ": " + strerror(errno));
}

} // namespace kit_test
