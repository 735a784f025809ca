// The commands: their arguments and refusals, then the work of flash_ops.
#include "commands.h"

#include "flash_ops.h"
#include "numbers.h"
#include "progress.h"
#include "report.h"
#include "signals.h"
#include "streams.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{

// parse_number caps the value at UINT32_MAX, so the narrowing cast loses no bits.
std::optional<uint32_t> parse_u32(std::string_view text)
{
    if (const auto value = parse_number(text, UINT32_MAX))
        return uint32_t(*value);
    return std::nullopt;
}

// A failure of a stream, which a stop signal may have caused (status 130).
int stream_failed(const std::string &why)
{
    return outcome_status(stop_signal() ? Outcome::interrupted : Outcome::failed, why);
}

Fill from_input(Input &in)
{
    // Captures in by reference: the Input must outlive every use of the returned Fill, as it does
    // in cmd_write, which closes it only after the write.
    return [&in](std::span<uint8_t> bytes, std::string &error) {
        return input_read(in, bytes, error);
    };
}

// An image's input with its prefix read: the prefix first, then the rest.
struct ImageInput {
    Input in;
    std::array<uint8_t, image_prefix_bytes> prefix{};
    uint32_t length = 0; // the payload's
    size_t prefix_given = 0;

    Fill fill()
    {
        // Captures this, so the ImageInput must stay in place while the Fill is in use. The prefix
        // was already consumed by open_image, so it is replayed first; prefix_given carries over
        // between calls, and once it reaches the prefix's size only the input supplies bytes.
        return [this](std::span<uint8_t> bytes, std::string &error) {
            size_t at = 0;
            for (; at < bytes.size() && prefix_given < prefix.size(); ++at)
                bytes[at] = prefix[prefix_given++];
            return input_read(in, bytes.subspan(at), error);
        };
    }
};

// Opens IMAGE and reads its prefix. A file's size must be the prefix and
// what it announces; a stream's is checked as it comes.
std::optional<ImageInput> open_image(const std::string &path, std::string &error)
{
    auto in = input_open(path, error);
    if (!in)
        return std::nullopt;
    // Copies the opened Input into the ImageInput, which then owns closing it.
    ImageInput image{*in};
    const std::string not_image = image.in.name + ": not an image: its first 4 bytes are not the "
                                                  "length of what follows them";
    // A regular file shorter than the prefix is refused without reading; under a stop signal,
    // error is not replaced with the not-an-image text.
    if ((image.in.size && *image.in.size < image_prefix_bytes) ||
        !input_read(image.in, image.prefix, error)) {
        if (!stop_signal())
            error = not_image;
        input_close(image.in);
        return std::nullopt;
    }
    image.length = image_length(image.prefix);
    // Only a regular file's size is known here; a stream's extra bytes are caught later through
    // input_has_more.
    if (image.in.size && !image_size_matches(*image.in.size, image.length)) {
        error = not_image;
        input_close(image.in);
        return std::nullopt;
    }
    return image;
}

// The common path of every writing command.
int write_range_command(const Run &run, RangeWrite range, const Fill &fill, const char *verb)
{
    // Refused before the device is opened, so an odd offset touches nothing.
    if (range.offset % 2)
        return failed("the offset " + hex_offset(range.offset) +
                      " is odd; writes start at even offsets");
    auto dev = open_device(run, true);
    if (!dev)
        return device_refused();
    if (!fits(*dev, range.offset, range.length))
        return failed(fit_error(range.offset, range.length, *dev));
    std::string error;
    if (!flash_can_program(*dev, release_of(run), error))
        return failed(error);
    Writer writer{&*dev, run.journal, {}};
    const Outcome outcome = write_range(writer, range, fill, error);
    // The device is closed whatever the outcome; the progress finish and the summary appear only
    // when the write is done.
    flash_close(*dev);
    if (outcome == Outcome::done) {
        progress_counts(writer.stats.blocks_erased, writer.stats.words_programmed);
        progress_finish();
        report_summary("%s %llu bytes at %s: %llu blocks erased, %llu words programmed, "
                         "%llu words already right",
                         verb, static_cast<unsigned long long>(range.length),
                         hex_offset(range.offset).c_str(),
                         static_cast<unsigned long long>(writer.stats.blocks_erased),
                         static_cast<unsigned long long>(writer.stats.words_programmed),
                         static_cast<unsigned long long>(writer.stats.words_right));
    }
    return outcome_status(outcome, error);
}

int read_out(const FlashDev &dev, uint32_t offset, uint32_t length, const std::string &path)
{
    std::string error;
    auto out = output_open(path, error);
    if (!out)
        return stream_failed(error);
    const Outcome outcome = read_range(dev, offset, length, *out, error);
    // output_close always runs and is told whether the read finished; a close failure after a
    // completed read makes the status failed, while a failed or interrupted read keeps its own
    // outcome.
    if (!output_close(*out, outcome == Outcome::done, error) || outcome != Outcome::done)
        return outcome_status(outcome == Outcome::done ? Outcome::failed : outcome, error);
    progress_finish();
    return 0;
}

} // namespace

int cmd_info(const Run &run)
{
    auto dev = open_device(run, false);
    if (!dev)
        return device_refused();
    // When the usable size is below the chip's, both are reported. Example: a 33554432-byte chip
    // with a size of 16777216 prints 512 blocks and 256 usable blocks.
    if (dev->size < dev->chip)
        report_summary("%u bytes, %u blocks of 64 KiB; norflash uses the first %u bytes (%u "
                         "blocks), all that the module's 16 MiB window reaches",
                         dev->chip, dev->chip / flash_block_bytes, dev->size,
                         dev->size / flash_block_bytes);
    else
        report_summary("%u bytes, %u blocks of 64 KiB", dev->size, dev->size / flash_block_bytes);
    flash_close(*dev);
    return 0;
}

int cmd_recover(const Run &run)
{
    // The device is only opened, with the same flag the writing commands pass, and closed again
    // before the report.
    auto dev = open_device(run, true);
    if (!dev)
        return device_refused();
    flash_close(*dev);
    report_summary("no journal is left at %s", run.journal.c_str());
    return 0;
}

int cmd_write_image(const Run &run)
{
    std::string error;
    auto image = open_image(run.args[0], error);
    if (!image)
        return stream_failed(error);
    RangeWrite range;
    // The length counts the payload plus the prefix; the offset is not set here.
    range.length = uint64_t(image->length) + image_prefix_bytes;
    range.commits = true;
    Input &in = image->in;
    range.complete = [&in](std::string &message) {
        // A regular file's size was already checked in open_image, so only a stream is probed for
        // bytes past the announced length.
        if (in.size || !input_has_more(in))
            return true;
        message = in.name + ": not an image: more bytes follow the length its prefix gives";
        return false;
    };
    const int status = write_range_command(run, range, image->fill(), "wrote");
    // Closed only after the write returns, because both the Fill and the complete check refer into
    // image.
    input_close(in);
    return status;
}

int cmd_verify_image(const Run &run)
{
    std::string error;
    auto image = open_image(run.args[0], error);
    if (!image)
        return stream_failed(error);
    auto dev = open_device(run, false);
    if (!dev)
        return device_refused();
    // The comparison always starts at offset 0 and includes the prefix.
    const uint64_t length = uint64_t(image->length) + image_prefix_bytes;
    if (!fits(*dev, 0, length))
        return failed(fit_error(0, length, *dev));
    std::optional<uint32_t> difference;
    const Outcome outcome = compare_range(*dev, 0, length, image->fill(), difference, error);
    if (outcome != Outcome::done)
        return outcome_status(outcome, error);
    // A difference is reported before the trailing-bytes check, so a stream that is both too long
    // and different reports the difference.
    if (difference)
        return failed("the flash differs from " + image->in.name + " at offset " +
                      hex_offset(*difference));
    if (!image->in.size && input_has_more(image->in))
        return failed(image->in.name + ": not an image: more bytes follow the length its "
                                       "prefix gives");
    // A signal noticed after the comparison finished still ends as interrupted, with a message
    // stating that the flash matched.
    if (stop_signal())
        return outcome_status(Outcome::interrupted, "stopped by " + stop_signal_name() +
                                                        " while reading " + image->in.name +
                                                        "; the flash matches it");
    progress_finish();
    report_summary("verified %llu bytes: the flash holds %s",
                     static_cast<unsigned long long>(length), image->in.name.c_str());
    return 0;
}

int cmd_read_image(const Run &run)
{
    auto dev = open_device(run, false);
    if (!dev)
        return device_refused();
    std::string error;
    const auto length = image_at_start(*dev, error);
    if (!length)
        return failed(error);
    // Reading starts after the prefix, so FILE gets only the payload whose length image_at_start
    // found.
    if (const int status = read_out(*dev, image_prefix_bytes, *length, run.args[0]))
        return status;
    report_summary("read an image of %u bytes into %s", *length,
                     std::strcmp(run.args[0], "-") ? run.args[0] : "standard output");
    return 0;
}

int cmd_write(const Run &run)
{
    const auto offset = parse_u32(run.args[1]);
    if (!offset)
        return usage_error("bad offset \"" + std::string(run.args[1]) + "\"");
    std::string error;
    auto in = input_open(run.args[0], error);
    if (!in)
        return stream_failed(error);
    // Without a known size, -l is required; with one, -l may shorten the write but may not exceed
    // the file. Example: a 100-byte file with -l 40 writes its first 40 bytes, and with -l 200 it
    // is refused.
    if (!in->size && !run.length) {
        input_close(*in);
        return failed(in->name + " is no regular file, so its length is not known first; give "
                                 "it with -l LENGTH");
    }
    if (in->size && run.length && *run.length > *in->size) {
        input_close(*in);
        return failed(in->name + " has only " + std::to_string(*in->size) + " bytes, not " +
                      std::to_string(*run.length));
    }
    RangeWrite range;
    range.offset = *offset;
    // One of the two is present, by the checks above.
    range.length = run.length ? *run.length : *in->size;
    const int status = write_range_command(run, range, from_input(*in), "wrote");
    input_close(*in);
    return status;
}

int cmd_read(const Run &run)
{
    const auto offset = parse_u32(run.args[0]);
    const auto length = parse_u32(run.args[1]);
    if (!offset || !length)
        return usage_error("bad number \"" + std::string(run.args[offset ? 1 : 0]) + "\"");
    auto dev = open_device(run, false);
    if (!dev)
        return device_refused();
    if (!fits(*dev, *offset, *length))
        return failed(fit_error(*offset, *length, *dev));
    if (const int status = read_out(*dev, *offset, *length, run.args[2]))
        return status;
    report_summary("read %u bytes at %s into %s", *length, hex_offset(*offset).c_str(),
                     std::strcmp(run.args[2], "-") ? run.args[2] : "standard output");
    return 0;
}

int cmd_erase(const Run &run)
{
    const auto offset = parse_u32(run.args[0]);
    const auto length = parse_u32(run.args[1]);
    if (!offset || !length)
        return usage_error("bad number \"" + std::string(run.args[offset ? 1 : 0]) + "\"");
    RangeWrite range;
    range.offset = *offset;
    range.length = *length;
    // Supplies as many 0xFF bytes as asked and never fails, so every byte of the range is wanted
    // erased.
    const Fill erased = [](std::span<uint8_t> bytes, std::string &) {
        std::fill(bytes.begin(), bytes.end(), uint8_t(0xFF));
        return true;
    };
    return write_range_command(run, range, erased, "erased");
}

namespace
{

// The order here is the order command_table returns; each entry holds the name, the argument text,
// the help text, the handler and a flag, which read-image and read set.
constexpr CommandEntry commands[] = {
    {"info", "", "chip size in bytes and in 64 KiB blocks", cmd_info, false},
    {"write-image", "IMAGE",
     "write a length-prefixed image (sizetag's format),\n"
     "prefix included, at offset 0; its length word last",
     cmd_write_image, false},
    {"read-image", "FILE", "write the payload of the image at offset 0 to FILE", cmd_read_image,
     true},
    {"verify-image", "IMAGE", "compare the flash with IMAGE (status 1 if it differs)",
     cmd_verify_image, false},
    {"write", "FILE OFFSET", "write FILE's bytes (-l LENGTH of them) at OFFSET (even)", cmd_write,
     false},
    {"read", "OFFSET LENGTH FILE", "copy flash bytes to FILE", cmd_read, true},
    {"erase", "OFFSET LENGTH", "make the range read 0xFF", cmd_erase, false},
    {"recover", "", "only restore what a journal left behind keeps", cmd_recover, false},
};

} // namespace

std::span<const CommandEntry> command_table()
{
    return commands;
}

const CommandEntry *find_command(std::string_view name)
{
    // Exact comparison over the table; an unknown name gives nullptr.
    for (const CommandEntry &c : commands)
        if (c.name == name)
            return &c;
    return nullptr;
}
