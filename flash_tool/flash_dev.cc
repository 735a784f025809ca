/*
 * Opens the flash_ctl node, learns which ioctl numbering the module answers and the chip's size,
 * and wraps each module call. Every call goes through call(), which picks encoded or bare numbers
 * by the flag flash_attach settled, using the FlashCall seam. When only bare numbers work,
 * flash_can_program must be asked before programming.
 */
#include "flash_dev.h"

#include "flash_ctl.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace
{

long call(const FlashDev &dev, flash_ctl_cmd cmd, unsigned long arg)
{
    // The same command goes out as FLASHKM_IOC(n) or as the bare n, by the numbering attach found.
    return dev.call(dev.fd, dev.encoded ? FLASHKM_IOC(unsigned(cmd)) : unsigned(cmd), arg);
}

long system_ioctl(int fd, unsigned long request, unsigned long arg)
{
    return ioctl(fd, request, arg);
}

// "2.6.12-board" and the like as (2, 6, 12); true if older than 2.6.13.
bool kernel_before_2_6_13(const char *release)
{
    unsigned v[3] = {0, 0, 0};
    // Major and minor must both parse. "2.6" reads as (2, 6, 0) and counts as older. A release
    // that does not parse counts as newer, so programming stays refused.
    if (std::sscanf(release, "%u.%u.%u", &v[0], &v[1], &v[2]) < 2)
        return false;
    return std::tie(v[0], v[1], v[2]) < std::make_tuple(2u, 6u, 13u);
}

} // namespace

std::optional<FlashDev> flash_open(const std::string &node, std::string &error)
{
    const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot open " + node + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {
    };
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        error = node + " is no flash device: not a character device";
        close(fd);
        return std::nullopt;
    }
    auto dev = flash_attach(fd, system_ioctl, node, error);
    if (!dev) {
        close(fd);
        return std::nullopt;
    }
    dev->rdev = st.st_rdev;
    return dev;
}

std::optional<FlashDev> flash_attach(int fd, FlashCall call_fn, const std::string &node,
                                     std::string &error)
{
    FlashDev dev;
    dev.fd = fd;
    dev.call = call_fn;
    // An older module answers the encoded numbers, as any unknown one, with 0.
    long size = call(dev, FLASHKM_SIZE, 0);
    // An encoded size of 0 or an error sends the question again with bare numbers. Only both calls
    // failing is refused here; an encoded 0 with a failed bare call falls through to the size-0
    // message.
    if (size <= 0) {
        dev.encoded = false;
        const long bare = call(dev, FLASHKM_SIZE, 0);
        if (size < 0 && bare < 0) {
            error = node + " is no flash device: it answers none of the module's calls";
            return std::nullopt;
        }
        size = bare;
    }
    if (size <= 0) {
        error = node + ": the module reports a chip of size 0";
        return std::nullopt;
    }
    dev.chip = uint32_t(size);
    // A 32 MiB chip gives chip 0x2000000 and size 0x1000000; an 8 MiB chip is used whole.
    dev.size = std::min(dev.chip, module_window_bytes);
    return dev;
}

void flash_close(FlashDev &dev)
{
    if (dev.fd >= 0)
        close(dev.fd);
    dev.fd = -1;
}

bool flash_can_program(const FlashDev &dev, const std::string &kernel_release,
                       std::string &error)
{
    if (dev.encoded || kernel_before_2_6_13(kernel_release.c_str()))
        return true;
    error = "the module answers only the bare ioctl numbers, and on Linux " + kernel_release +
            " the kernel itself takes number 2 (FIGETBSZ), so no word can be programmed; "
            "load a module that has the numbers of flash_ctl.h";
    return false;
}

std::optional<uint16_t> flash_read(const FlashDev &dev, uint32_t address)
{
    const long word = call(dev, FLASHKM_READ, address);
    // A negative result, or one wider than 16 bits, counts as a failed read.
    if (word < 0 || word > 0xFFFF)
        return std::nullopt;
    return uint16_t(word);
}

bool flash_program(const FlashDev &dev, uint32_t address, uint16_t word)
{
    // The address is set first, and the word counts as programmed only if the module answers
    // exactly 1.
    return call(dev, FLASHKM_SET_ADDR, address) >= 0 && call(dev, FLASHKM_PROGRAM, word) == 1;
}

bool flash_block_erase(const FlashDev &dev, uint32_t address)
{
    return call(dev, FLASHKM_ERASE, address) == 1;
}
