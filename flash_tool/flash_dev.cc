#include "flash_dev.h"

#include "flash_ctl.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace
{

enum Command { set_addr = 0, read_word = 1, program = 2, erase = 3, size = 5 };

volatile sig_atomic_t interrupt_seen = 0;

unsigned long number(const FlashDev &dev, Command cmd)
{
    return dev.encoded ? FLASH_CTL_IOC(unsigned(cmd)) : unsigned(cmd);
}

long call(const FlashDev &dev, Command cmd, unsigned long arg)
{
    return ioctl(dev.fd, number(dev, cmd), arg);
}

// "2.6.12-board" and the like as (2, 6, 12); true if older than 2.6.13.
bool kernel_before_2_6_13(const char *release)
{
    unsigned v[3] = {0, 0, 0};
    if (std::sscanf(release, "%u.%u.%u", &v[0], &v[1], &v[2]) < 2)
        return false;
    return std::tie(v[0], v[1], v[2]) < std::make_tuple(2u, 6u, 13u);
}

} // namespace

std::optional<FlashDev> flash_open(const std::string &node, std::string &error)
{
    FlashDev dev;
    dev.fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (dev.fd < 0) {
        error = "cannot open " + node + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // An older module answers the encoded numbers, as any unknown one, with 0.
    long size = call(dev, Command::size, 0);
    if (size <= 0) {
        dev.encoded = false;
        size = call(dev, Command::size, 0);
    }
    if (size <= 0) {
        error = node + ": the module reports a chip of size 0";
        flash_close(dev);
        return std::nullopt;
    }
    dev.size = uint32_t(size);
    return dev;
}

void flash_close(FlashDev &dev)
{
    if (dev.fd >= 0)
        close(dev.fd);
    dev.fd = -1;
}

bool flash_can_program(const FlashDev &dev, std::string &error)
{
    if (dev.encoded)
        return true;
    utsname name{};
    if (uname(&name) == 0 && kernel_before_2_6_13(name.release))
        return true;
    error = std::string("the module answers only the bare ioctl numbers, and on Linux ") +
            name.release +
            " the kernel itself takes number 2 (FIGETBSZ), so no word can be programmed; "
            "load a module that has the numbers of flash_ctl.h";
    return false;
}

std::optional<uint16_t> flash_read(const FlashDev &dev, uint32_t address)
{
    const long word = call(dev, Command::read_word, address);
    if (word < 0 || word > 0xFFFF)
        return std::nullopt;
    return uint16_t(word);
}

bool flash_program(const FlashDev &dev, uint32_t address, uint16_t word)
{
    return call(dev, Command::set_addr, address) >= 0 && call(dev, Command::program, word) == 1;
}

bool flash_block_erase(const FlashDev &dev, uint32_t address)
{
    return call(dev, Command::erase, address) == 1;
}

bool flash_interrupted()
{
    return interrupt_seen != 0;
}

void flash_catch_interrupt()
{
    struct sigaction sa {
    };
    sa.sa_handler = [](int) { interrupt_seen = 1; };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}
