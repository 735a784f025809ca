// OS layer shared by orvctl and orvpsk: thin wrappers over the POSIX calls the
// programs need, so that the rest of the code names one small set of services.
// The layer keeps no state of its own.
#pragma once

#include <cstddef>
#include <cstdint>

struct osl_time {
    int32_t sec;  // whole seconds since 1970-01-01 00:00 UTC
    int32_t usec; // microseconds within the second, below 1000000
};

// Start-up and shut-down hooks. osl_program_init returns 0; callers stop with a
// failure status if it ever does not.
int osl_program_init();
void osl_program_deinit();

// Fills *t with the time of day. Returns 0, or -1 (t untouched) if the clock
// cannot be read.
int osl_get_time(osl_time *t);

// Sleeps sec seconds, then usec microseconds; a zero part is skipped.
void osl_sleep(unsigned sec, unsigned usec);

// Why pid_file must not be written (a symbolic link, a file of another user,
// not a regular file, or the reason it cannot be looked at), or nullptr when
// it is missing or a regular file of this user.
const char *osl_pid_file_refusal(const char *pid_file);

// Goes to the background (cwd "/", stdio on /dev/null, a session of its
// own). If pid_file is given, the background process writes its own id as
// "%u\n" (mode 0644) into a new file in pid_file's folder and renames it over
// pid_file, so nothing is written through a link or into a file that is
// there. The calling process waits until that is done, then ends with status
// 0; if it fails, with status 255 after the background process has ended and
// a message saying why. Returns 0 in the background process; -1 there when
// the pid file could not be written, and -1 in the calling process, after a
// message, when the pid file cannot be made or no background process starts.
int osl_daemonize(const char *pid_file);

// Removes pid_file if given; a failure is ignored.
void osl_daemonize_end(const char *pid_file);

// The next value of the C library's random() generator, never seeded here.
long osl_random();

// Fills buf with len bytes from /dev/urandom. Returns 0 when all were read,
// else -1 ("Could not open /dev/urandom." is printed if it cannot be opened).
int osl_get_random(uint8_t *buf, size_t len);

// Returns path made absolute against the current directory (not normalised),
// in a block the caller releases with free(), or nullptr on failure.
char *osl_abs_path(const char *path);

// setenv and unsetenv unchanged: 0 or -1.
int osl_setenv(const char *name, const char *value, int overwrite);
int osl_unsetenv(const char *name);
