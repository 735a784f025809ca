#include "os_layer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>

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

int osl_daemonize(const char *pid_file)
{
    if (daemon(0, 0) != 0) {
        perror("daemon");
        return -1;
    }
    if (pid_file == nullptr)
        return 0;
    FILE *f = fopen(pid_file, "w");
    if (f == nullptr)
        return 0;
    fprintf(f, "%u\n", static_cast<unsigned>(getpid()));
    fclose(f);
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
