// The plain way to put an image into the flash, for the benchmark: erase
// every block the image touches, then program every one of its words.
#include "flash_ctl.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: plain-flash NODE IMAGE\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDWR);
    std::ifstream in(argv[2], std::ios::binary);
    if (fd < 0 || !in) {
        std::perror("plain-flash");
        return 1;
    }
    const std::vector<unsigned char> image((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    for (size_t block = 0; block < image.size(); block += 0x10000)
        if (ioctl(fd, FLASHKM_IOC_ERASE, block) != 1)
            return 1;
    for (size_t at = 0; at < image.size(); at += 2) {
        const unsigned high = at + 1 < image.size() ? image[at + 1] : 0xFF;
        if (ioctl(fd, FLASHKM_IOC_SET_ADDR, at) != 0 ||
            ioctl(fd, FLASHKM_IOC_PROGRAM, image[at] | high << 8) != 1)
            return 1;
    }
    close(fd);
    return 0;
}
