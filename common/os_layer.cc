#include "os_layer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
    int fd = pid_file == nullptr ? -1 : make_file_beside(pid_file, &temp);
    if (daemon(0, 0) != 0) {
        perror("daemon");
        if (fd >= 0) {
            close(fd);
            unlink(temp);
        }
        free(temp);
        return -1;
    }
    if (fd >= 0) {
        bool written = dprintf(fd, "%u\n", static_cast<unsigned>(getpid())) > 0;
        if (close(fd) != 0 || !written || rename(temp, pid_file) != 0)
            unlink(temp);
    }
    free(temp);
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
