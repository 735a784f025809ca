// /init of the r2d guest: a static C++ program on the SH4 runtime that
// sh4_runtime.sh builds. It reports the flash chip's CFI answers as the
// test kernel's /init does, loads flashkm.ko, shows who answers bare ioctl
// number 2 on the node, mounts the CF card's ext4 on /mnt and runs the
// steps there with /norflash, then powers the board off.
// The steps are in /steps, or in the file that the kernel's command line
// names with steps=FILE.
#include "flash_steps.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

constexpr unsigned flashkm_major = 72;

// Word 0 as it reads, then what a bare 0x90 makes it and word 1 read, then
// words 0x10-0x4f in CFI query mode, in the form r2d_kernel.sh reads.
void report_cfi()
{
    mknod("/dev/mem", S_IFCHR | 0600, makedev(1, 1));
    const int fd = open("/dev/mem", O_RDWR | O_SYNC);
    void *map =
        fd < 0 ? MAP_FAILED : mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        std::printf("cfi: no access to the flash through /dev/mem: %s\n", std::strerror(errno));
        return;
    }
    auto *flash = static_cast<volatile unsigned short *>(map);
    std::printf("cfi: array %04x", flash[0]);
    flash[0] = 0x9090;
    std::printf(" bare-90 %04x %04x", flash[0], flash[1]);
    flash[0] = 0xF0F0;
    flash[0] = 0xFFFF;
    flash[0x55] = 0x9898;
    std::printf(" query");
    for (int i = 0x10; i < 0x50; i++)
        std::printf(" %04x", flash[i]);
    flash[0] = 0xF0F0;
    flash[0] = 0xFFFF;
    std::printf(" after %04x\n", flash[0]);
    munmap(map, 4096);
    close(fd);
}

void load_module(const char *file)
{
    const int ko = open(file, O_RDONLY | O_CLOEXEC);
    if (ko < 0 || syscall(SYS_finit_module, ko, "", 0) != 0)
        throw std::runtime_error(std::string("loading ") + file + ": " + std::strerror(errno));
    close(ko);
}

// The steps' "module": flashkm unloaded, then /flashkm.ko ("current") or
// /flashkm-older.ko ("older", built from the same source without the
// encoded numbers) loaded in its place.
bool switch_module(const std::string &name, std::vector<std::string> &)
{
    if (name != "current" && name != "older")
        return false;
    if (syscall(SYS_delete_module, "flashkm", O_NONBLOCK) != 0) {
        std::printf("guest: unloading flashkm: %s\n", std::strerror(errno));
        return false;
    }
    try {
        load_module(name == "older" ? "/flashkm-older.ko" : "/flashkm.ko");
    } catch (const std::exception &e) {
        std::printf("guest: %s\n", e.what());
        return false;
    }
    return true;
}

// Bare number 2 is FLASHKM_PROGRAM to the module; if the kernel passed it
// on, the module would program word 0 and leave the argument alone. This
// kernel's VFS answers it first, as FIGETBSZ, with the block size.
void report_bare_2()
{
    const int fd = open("/dev/flash_ctl", O_RDWR | O_CLOEXEC);
    int block_size = 0;
    const int result = fd < 0 ? -1 : ioctl(fd, 2, &block_size);
    std::printf("guest: bare number 2 on the node: %d (%s), argument %d\n", result,
                result == 0 ? "done" : std::strerror(errno), block_size);
    if (fd >= 0)
        close(fd);
}

// The card's disk shows up while the kernel scans the port, which may end
// after /init starts.
void mount_card()
{
    mkdir("/mnt", 0755);
    for (int tries = 0; tries < 200; ++tries) {
        if (mount("/dev/sda", "/mnt", "ext4", 0, "") == 0)
            return;
        if (errno != ENOENT && errno != ENXIO)
            break;
        usleep(50000);
    }
    throw std::runtime_error(std::string("mounting /dev/sda: ") + std::strerror(errno));
}

} // namespace

int main()
{
    try {
        mount("devtmpfs", "/dev", "devtmpfs", 0, "");
        mkdir("/proc", 0555);
        mount("proc", "/proc", "proc", 0, "");
        mknod("/dev/flash_ctl", S_IFCHR | 0600, makedev(flashkm_major, 0));
        // Kernel messages would land inside the steps' lines.
        klogctl(8, nullptr, 1);
        std::printf("guest: C++ runtime up\n");
        report_cfi();
        load_module("/flashkm.ko");
        report_bare_2();
        mount_card();
        if (chdir("/mnt") != 0)
            throw std::runtime_error("no /mnt");
        std::printf("guest: steps\n");
        std::fflush(stdout);
        const char *steps = std::getenv("steps");
        const int bad = run_steps(steps ? steps : "/steps", {}, "/norflash", switch_module);
        sync();
        umount("/mnt");
        if (bad)
            std::printf("guest: %d steps could not run\n", bad);
        else
            std::printf("guest: steps done\n");
    } catch (const std::exception &e) {
        std::printf("guest: %s\n", e.what());
    }
    std::printf("guest: powering off\n");
    std::fflush(stdout);
    reboot(RB_POWER_OFF);
    return 1;
}
