/*
 * Whole-file reads and writes through stdio, with a deleter so each stream is closed on every
 * return, and the 4-byte little-endian length prefix of images. Failures set error to the path and
 * the errno text.
 */
#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

std::optional<std::vector<uint8_t>> read_whole_file(const std::string &path, std::string &error)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    // fread returning 0 means either end of file or an error; ferror below tells them apart.
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    if (std::ferror(file.get())) {
        error = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return bytes;
}

bool write_whole_file(const std::string &path, std::span<const uint8_t> bytes, std::string &error)
{
    File file(std::fopen(path.c_str(), "wb"));
    // fflush surfaces a failed buffered write, such as a full disk, before the stream is closed.
    if (!file ||
        (!bytes.empty() &&
         std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) ||
        std::fflush(file.get()) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

uint32_t image_length(std::span<const uint8_t> image)
{
    return uint32_t(image[0]) | uint32_t(image[1]) << 8 | uint32_t(image[2]) << 16 |
           uint32_t(image[3]) << 24;
}

bool image_is_whole(std::span<const uint8_t> image)
{
    // The size is checked first so the prefix is never read from a shorter span; 20 bytes
    // announcing 16 are whole.
    return image.size() >= image_prefix_bytes &&
           image_length(image) == image.size() - image_prefix_bytes;
}
