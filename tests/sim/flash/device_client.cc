// A plain program for device-mode tests: runs the steps given as arguments
// on one current descriptor and prints each result.
//   open[:PATH]  open PATH (default /dev/flash_ctl); it becomes current
//   dup          dup the current descriptor; the copy becomes current
//   close        close the current descriptor
//   fstat        print the current descriptor's device number as MAJOR:MINOR
//   ioctl:CMD:ARG  ioctl on the current descriptor (numbers as strtoul reads them)
//   flock:sh|ex|un[:nb]  flock on the current descriptor, without waiting with nb
//   await:PATH   wait until PATH exists (for at most a minute)
//   exit:N       exit with status N
//   kill         end by SIGKILL
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{

void report(const std::string &step, long result)
{
    if (result < 0)
        std::printf("%s = -1 %s\n", step.c_str(), strerrorname_np(errno));
    else
        std::printf("%s = %ld\n", step.c_str(), result);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    int fd = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "open" || step.starts_with("open:")) {
            const std::string path = step == "open" ? "/dev/flash_ctl" : step.substr(5);
            fd = open(path.c_str(), O_RDWR);
            report(step, fd < 0 ? -1 : 0);
        } else if (step == "dup") {
            fd = dup(fd);
            report(step, fd < 0 ? -1 : 0);
        } else if (step == "close") {
            report(step, close(fd));
        } else if (step == "fstat") {
            struct stat st {
            };
            if (fstat(fd, &st) != 0)
                report(step, -1);
            else
                std::printf("fstat = %u:%u\n", major(st.st_rdev), minor(st.st_rdev));
            std::fflush(stdout);
        } else if (step.starts_with("ioctl:")) {
            char *end = nullptr;
            const unsigned long cmd = std::strtoul(step.c_str() + 6, &end, 0);
            const unsigned long arg = std::strtoul(end + 1, nullptr, 0);
            report(step, ioctl(fd, cmd, arg));
        } else if (step.starts_with("flock:")) {
            const std::string how = step.substr(6, 2);
            int operation = how == "sh" ? LOCK_SH : how == "ex" ? LOCK_EX : LOCK_UN;
            if (step.ends_with(":nb"))
                operation |= LOCK_NB;
            report(step, flock(fd, operation));
        } else if (step.starts_with("await:")) {
            int tries = 0;
            while (access(step.c_str() + 6, F_OK) != 0 && ++tries < 6000)
                usleep(10000);
            report(step, tries < 6000 ? 0 : -1);
        } else if (step.starts_with("exit:")) {
            return std::atoi(step.c_str() + 5);
        } else if (step == "kill") {
            raise(SIGKILL);
        } else {
            std::fprintf(stderr, "device-client: unknown step %s\n", step.c_str());
            return 2;
        }
    }
    return 0;
}
