#include "os_layer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{

// Makes a new file beside path (same folder, so that a rename replaces the
// name in one step) and returns its descriptor, its name in *temp (free()d by
// the caller); -1 on failure.
int make_file_beside(const char *path, char **temp)
{
    const char *slash = strrchr(path, '/');
    size_t dir_len = slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
    const char *base = path + dir_len;
    size_t len = dir_len + 1 + strlen(base) + 8;
    auto *name = static_cast<char *>(malloc(len));
    if (name == nullptr)
        return -1;
    snprintf(name, len, "%.*s.%s.XXXXXX", static_cast<int>(dir_len), path, base);
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0 || fchmod(fd, 0644) != 0) {
        if (fd >= 0) {
            close(fd);
            unlink(name);
        }
        free(name);
        return -1;
    }
    *temp = name;
    return fd;
}

// The foreground side of osl_daemonize: waits for the background process to
// report whether its pid file is in place, then ends, 0 if it is. On a
// failure it waits for that process's end and says why.
[[noreturn]] void wait_for_background(const int report[2], const char *pid_file,
                                      const char *temp)
{
    // The background process owns what this one set up (a socket file, say):
    // a signal here must not run a handler that removes it.
    sigset_t ends;
    sigemptyset(&ends);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        sigaddset(&ends, sig);
    sigprocmask(SIG_BLOCK, &ends, nullptr);
    close(report[1]);
    int err = 0;
    ssize_t got;
    do
        got = read(report[0], &err, sizeof err);
    while (got < 0 && errno == EINTR);
    if (got == sizeof err && err == 0)
        _exit(0);
    for (char rest;;) {
        ssize_t n = read(report[0], &rest, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    if (got != sizeof err) {
        if (temp != nullptr)
            unlink(temp);
        fprintf(stderr, "The background process ended before it %s\n",
                pid_file != nullptr ? "wrote its pid file" : "was set up");
    } else if (pid_file != nullptr) {
        fprintf(stderr, "Cannot write pid file '%s': %s\n", pid_file, strerror(err));
    } else {
        fprintf(stderr, "daemon: %s\n", strerror(err));
    }
    _exit(255);
}

} // namespace

int osl_program_init()
{
    return 0;
}

void osl_program_deinit() {}

int osl_get_time(osl_time *t)
{
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0)
        return -1;
    t->sec = static_cast<int32_t>(tv.tv_sec);
    t->usec = static_cast<int32_t>(tv.tv_usec);
    return 0;
}

void osl_sleep(unsigned sec, unsigned usec)
{
    if (sec != 0)
        sleep(sec);
    if (usec != 0)
        usleep(usec);
}

const char *osl_pid_file_refusal(const char *pid_file)
{
    struct stat st {
    };
    if (lstat(pid_file, &st) != 0)
        return errno == ENOENT ? nullptr : strerror(errno);
    if (S_ISLNK(st.st_mode))
        return "a symbolic link";
    if (!S_ISREG(st.st_mode))
        return "not a regular file";
    if (st.st_uid != geteuid())
        return "a file of another user";
    return nullptr;
}

int osl_daemonize(const char *pid_file)
{
    // The new file is made here, the id written into it once known; a rename
    // never follows a symbolic link planted at the name meanwhile.
    char *temp = nullptr;
    int fd = -1;
    if (pid_file != nullptr && (fd = make_file_beside(pid_file, &temp)) < 0) {
        fprintf(stderr, "Cannot make pid file '%s': %s\n", pid_file, strerror(errno));
        return -1;
    }
    int report[2];
    pid_t child = -1;
    if (pipe2(report, O_CLOEXEC) != 0 || (child = fork()) < 0) {
        perror("daemon");
        if (fd >= 0) {
            close(fd);
            unlink(temp);
        }
        free(temp);
        return -1;
    }
    if (child > 0)
        wait_for_background(report, pid_file, temp);

    close(report[0]);
    int err = setsid() < 0 || chdir("/") != 0 ? errno : 0;
    if (fd >= 0) {
        if (err == 0 && dprintf(fd, "%u\n", static_cast<unsigned>(getpid())) <= 0)
            err = errno;
        if (close(fd) != 0 && err == 0)
            err = errno;
        if (err == 0 && rename(temp, pid_file) != 0)
            err = errno;
        if (err != 0)
            unlink(temp);
    }
    free(temp);
    int null_fd = open("/dev/null", O_RDWR);
    if (err == 0 && (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0 ||
                     dup2(null_fd, 2) < 0))
        err = errno;
    if (null_fd > 2)
        close(null_fd);
    // On failure the pipe stays open until this process ends, so the
    // foreground one ends after it.
    if (write(report[1], &err, sizeof err) != sizeof err && err == 0)
        err = EPIPE;
    if (err != 0)
        return -1;
    close(report[1]);
    return 0;
}

void osl_daemonize_end(const char *pid_file)
{
    if (pid_file != nullptr)
        unlink(pid_file);
}

long osl_random()
{
    return random();
}

int osl_get_random(uint8_t *buf, size_t len)
{
    FILE *f = fopen("/dev/urandom", "rb");
    if (f == nullptr) {
        printf("Could not open /dev/urandom.\n");
        return -1;
    }
    size_t got = fread(buf, 1, len, f);
    fclose(f);
    return got == len ? 0 : -1;
}

char *osl_abs_path(const char *path)
{
    if (path[0] == '/')
        return strdup(path);

    size_t size = 128;
    char *cwd = nullptr;
    for (;;) {
        cwd = static_cast<char *>(malloc(size));
        if (cwd == nullptr)
            return nullptr;
        if (getcwd(cwd, size) != nullptr)
            break;
        free(cwd);
        if (errno != ERANGE)
            return nullptr;
        size *= 2;
    }

    size_t cwd_len = strlen(cwd);
    size_t path_len = strlen(path);
    char *full = static_cast<char *>(malloc(cwd_len + path_len + 2));
    if (full != nullptr) {
        memcpy(full, cwd, cwd_len);
        full[cwd_len] = '/';
        memcpy(full + cwd_len + 1, path, path_len + 1);
    }
    free(cwd);
    return full;
}

int osl_setenv(const char *name, const char *value, int overwrite)
{
    return setenv(name, value, overwrite);
}

int osl_unsetenv(const char *name)
{
    return unsetenv(name);
}
