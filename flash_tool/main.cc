// norflash: puts a flash image made by sizetag (or any file) into the
// board's NOR flash through the flash_ctl device, and reads it back.
#include "files.h"
#include "flash_dev.h"
#include "flash_ops.h"
#include "numbers.h"
#include "progress.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace
{

constexpr char usage_text[] =
    "usage: norflash [-d NODE] [-q] COMMAND [ARG...]\n"
    "Writes and reads the NOR flash through the flash_ctl device (NODE, default\n"
    "/dev/flash_ctl). A write erases a 64 KiB block only when it must, keeps\n"
    "everything outside its range, programs only the words that differ and\n"
    "reads every word back.\n"
    "  info                      chip size in bytes and in 64 KiB blocks\n"
    "  write-image IMAGE         write a length-prefixed image (sizetag's format),\n"
    "                            prefix included, at offset 0\n"
    "  read-image FILE           write the payload of the image at offset 0 to FILE\n"
    "  verify-image IMAGE        compare the flash with IMAGE (status 1 if it differs)\n"
    "  write FILE OFFSET         write FILE's bytes at OFFSET (even)\n"
    "  read OFFSET LENGTH FILE   copy flash bytes to FILE\n"
    "  erase OFFSET LENGTH       make the range read 0xFF\n"
    "Numbers are decimal or hexadecimal after 0x. -q prints nothing but errors.\n"
    "Exit status: 0 done, 1 failed or refused, 2 usage error, 130 interrupted.\n";

constexpr int status_failed = 1;
constexpr int status_usage = 2;
constexpr int status_interrupted = 130;

struct Run {
    std::string node = "/dev/flash_ctl";
    std::span<char *const> args; // the command's arguments
};

int usage_error(const std::string &why)
{
    std::fprintf(stderr, "norflash: %s\n%s", why.c_str(), usage_text);
    return status_usage;
}

int failed(const std::string &why)
{
    progress_end();
    std::fprintf(stderr, "norflash: %s\n", why.c_str());
    return status_failed;
}

int outcome_status(Outcome outcome, const std::string &message)
{
    if (outcome == Outcome::done)
        return 0;
    progress_end();
    std::fprintf(stderr, "norflash: %s\n", message.c_str());
    return outcome == Outcome::interrupted ? status_interrupted : status_failed;
}

// An offset or a length: 32 bits, as the module's addresses are.
std::optional<uint32_t> parse_u32(std::string_view text)
{
    if (const auto value = parse_number(text, UINT32_MAX))
        return uint32_t(*value);
    return std::nullopt;
}

// The device, or empty after saying why not.
std::optional<FlashDev> open_device(const Run &run)
{
    std::string error;
    auto dev = flash_open(run.node, error);
    if (!dev)
        failed(error);
    return dev;
}

bool fits(const FlashDev &dev, uint64_t offset, uint64_t length)
{
    return offset <= dev.size && length <= dev.size - offset;
}

std::string fit_error(uint64_t offset, uint64_t length, const FlashDev &dev)
{
    return std::to_string(length) + " bytes at " + hex_offset(offset) +
           " do not fit in the chip of " + std::to_string(dev.size) + " bytes";
}

// The common path of every writing command.
int write_bytes(const Run &run, uint32_t offset, std::span<const uint8_t> data, const char *verb)
{
    if (offset % 2)
        return failed("the offset " + hex_offset(offset) + " is odd; writes start at even offsets");
    auto dev = open_device(run);
    if (!dev)
        return status_failed;
    if (!fits(*dev, offset, data.size()))
        return failed(fit_error(offset, data.size(), *dev));
    std::string error;
    if (!flash_can_program(*dev, error))
        return failed(error);
    WriteStats stats;
    const Outcome outcome = write_range(*dev, offset, data, stats, error);
    flash_close(*dev);
    if (outcome == Outcome::done)
        progress_summary("%s %zu bytes at %s: %llu blocks erased, %llu words programmed, "
                         "%llu words already right",
                         verb, data.size(), hex_offset(offset).c_str(),
                         static_cast<unsigned long long>(stats.blocks_erased),
                         static_cast<unsigned long long>(stats.words_programmed),
                         static_cast<unsigned long long>(stats.words_right));
    return outcome_status(outcome, error);
}

std::optional<std::vector<uint8_t>> read_image_file(const char *path, std::string &error)
{
    auto image = read_whole_file(path, error);
    if (image && !image_is_whole(*image)) {
        error = std::string(path) + ": not an image: its first 4 bytes are not the length of " +
                "what follows them";
        image.reset();
    }
    return image;
}

int cmd_info(const Run &run)
{
    auto dev = open_device(run);
    if (!dev)
        return status_failed;
    progress_summary("%u bytes, %u blocks of 64 KiB", dev->size, dev->size / flash_block_bytes);
    flash_close(*dev);
    return 0;
}

int cmd_write_image(const Run &run)
{
    std::string error;
    const auto image = read_image_file(run.args[0], error);
    if (!image)
        return failed(error);
    return write_bytes(run, 0, *image, "wrote");
}

int cmd_read_image(const Run &run)
{
    auto dev = open_device(run);
    if (!dev)
        return status_failed;
    std::vector<uint8_t> prefix;
    std::string error;
    Outcome outcome = read_range(*dev, 0, image_prefix_bytes, prefix, error);
    if (outcome != Outcome::done)
        return outcome_status(outcome, error);
    const uint32_t length = image_length(prefix);
    if (length == 0xFFFFFFFF)
        return failed("the flash holds no image: its length word reads 0xffffffff (erased)");
    if (!fits(*dev, image_prefix_bytes, length))
        return failed("the flash holds no image: its length " + std::to_string(length) +
                      " does not fit in the chip of " + std::to_string(dev->size) + " bytes");
    std::vector<uint8_t> payload;
    outcome = read_range(*dev, image_prefix_bytes, length, payload, error);
    if (outcome != Outcome::done)
        return outcome_status(outcome, error);
    if (!write_whole_file(run.args[0], payload, error))
        return failed(error);
    progress_summary("read an image of %u bytes into %s", length, run.args[0]);
    return 0;
}

int cmd_verify_image(const Run &run)
{
    std::string error;
    const auto image = read_image_file(run.args[0], error);
    if (!image)
        return failed(error);
    auto dev = open_device(run);
    if (!dev)
        return status_failed;
    if (!fits(*dev, 0, image->size()))
        return failed(fit_error(0, image->size(), *dev));
    std::optional<uint32_t> difference;
    const Outcome outcome = compare_range(*dev, 0, *image, difference, error);
    if (outcome != Outcome::done)
        return outcome_status(outcome, error);
    if (difference)
        return failed("the flash differs from " + std::string(run.args[0]) + " at offset " +
                      hex_offset(*difference));
    progress_summary("verified %zu bytes: the flash holds %s", image->size(), run.args[0]);
    return 0;
}

int cmd_write(const Run &run)
{
    const auto offset = parse_u32(run.args[1]);
    if (!offset)
        return usage_error("bad offset \"" + std::string(run.args[1]) + "\"");
    std::string error;
    const auto data = read_whole_file(run.args[0], error);
    if (!data)
        return failed(error);
    return write_bytes(run, *offset, *data, "wrote");
}

int cmd_read(const Run &run)
{
    const auto offset = parse_u32(run.args[0]);
    const auto length = parse_u32(run.args[1]);
    if (!offset || !length)
        return usage_error("bad number \"" + std::string(run.args[offset ? 1 : 0]) + "\"");
    auto dev = open_device(run);
    if (!dev)
        return status_failed;
    if (!fits(*dev, *offset, *length))
        return failed(fit_error(*offset, *length, *dev));
    std::vector<uint8_t> bytes;
    std::string error;
    const Outcome outcome = read_range(*dev, *offset, *length, bytes, error);
    if (outcome != Outcome::done)
        return outcome_status(outcome, error);
    if (!write_whole_file(run.args[2], bytes, error))
        return failed(error);
    progress_summary("read %u bytes at %s into %s", *length, hex_offset(*offset).c_str(),
                     run.args[2]);
    return 0;
}

int cmd_erase(const Run &run)
{
    const auto offset = parse_u32(run.args[0]);
    const auto length = parse_u32(run.args[1]);
    if (!offset || !length)
        return usage_error("bad number \"" + std::string(run.args[offset ? 1 : 0]) + "\"");
    const std::vector<uint8_t> erased(*length, 0xFF);
    return write_bytes(run, *offset, erased, "erased");
}

struct CommandEntry {
    std::string_view name;
    size_t argc;
    int (*run)(const Run &);
};

constexpr CommandEntry command_table[] = {
    {"info", 0, cmd_info},
    {"write-image", 1, cmd_write_image},
    {"read-image", 1, cmd_read_image},
    {"verify-image", 1, cmd_verify_image},
    {"write", 2, cmd_write},
    {"read", 3, cmd_read},
    {"erase", 2, cmd_erase},
};

} // namespace

int main(int argc, char **argv)
{
    Run run;
    bool quiet = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (arg == "-q") {
            quiet = true;
        } else if (arg == "-d" && i + 1 < argc) {
            run.node = argv[++i];
        } else if (arg == "-d") {
            return usage_error("-d needs a node");
        } else if (arg == "--") {
            ++i;
            break;
        } else {
            return usage_error("unknown option " + std::string(arg));
        }
    }
    if (i == argc)
        return usage_error("no command given");

    const std::string_view name = argv[i];
    const CommandEntry *command = nullptr;
    for (const CommandEntry &c : command_table)
        if (c.name == name)
            command = &c;
    if (!command)
        return usage_error("unknown command " + std::string(name));
    run.args = std::span<char *const>(argv + i + 1, size_t(argc - i - 1));
    if (run.args.size() != command->argc)
        return usage_error(std::string(name) + " takes " + std::to_string(command->argc) +
                           (command->argc == 1 ? " argument" : " arguments"));

    progress_init(quiet                   ? Verbosity::quiet
                  : isatty(STDOUT_FILENO) ? Verbosity::terminal
                                          : Verbosity::summary);
    flash_catch_interrupt();
    return command->run(run);
}
