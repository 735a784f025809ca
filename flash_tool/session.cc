/*
 * open_device opens the node, or attaches through run.call, and copies the result into an
 * OpenDevice. settle_device then takes a flock, exclusive for a writer and shared for a reader,
 * and settle_journal checks a left journal against this flash and restores it before the command
 * runs. A reader upgrades to exclusive only when it must restore, then drops back to shared. Any
 * refusal is reported through failed, and returning null closes the device, which releases the
 * lock. The remaining helpers map outcomes to exit statuses and check ranges against dev.size.
 */
#include "session.h"

#include "report.h"
#include "signals.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{

// With @wait, a stop signal ends the wait.
bool take_lock(const FlashDev &dev, int kind, bool wait, std::string &error)
{
    // Without wait, LOCK_NB makes a held lock fail with EWOULDBLOCK. With wait, only a signal
    // interrupts the call. An EINTR with no stop asked retries the lock.
    while (flock(dev.fd, kind | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR && stop_signal()) {
            error = "stopped by " + stop_signal_name() +
                    " while waiting for another norflash; the flash is unchanged";
            return false;
        }
        if (errno == EINTR)
            continue;
        error = errno == EWOULDBLOCK
                    ? "the flash is in use by another norflash"
                    : std::string("cannot lock the flash: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Why @journal cannot be applied to @dev: it names another flash, or its
// block holds what no cut leaves (journal_conflict); empty if it can.
std::string foreign_journal(const Run &run, const Journal &journal, const FlashDev &dev)
{
    // An older norflash's journal names no minor; its words must fit as well.
    if (journal.major != major(dev.rdev) || journal.chip != dev.chip ||
        (journal.format > 1 && journal.minor != minor(dev.rdev)))
        return "the journal " + run.journal + " belongs to another flash (device " +
               std::to_string(journal.major) + ":" +
               (journal.format > 1 ? std::to_string(journal.minor) : std::string("?")) + ", " +
               std::to_string(journal.chip) + " bytes); restore it there or remove it";
    // The journal's block is read as it is now, to compare against the words the journal keeps.
    std::vector<uint16_t> now;
    std::string message;
    if (!read_block(dev, journal.block, now, message))
        return message;
    const auto at = journal_conflict(journal, now);
    if (!at)
        return {};
    char held[16];
    // Words are two bytes, so the offset maps to index (offset - block) / 2. For a block at
    // 0x10000 and a conflict at 0x10006, that is now[3].
    std::snprintf(held, sizeof held, "0x%04x", unsigned(now[(*at - journal.block) / 2]));
    return "the journal " + run.journal + " cannot come from a cut on this flash: the word at " +
           hex_offset(*at) + " holds " + held +
           ", with fewer one-bits than the journal keeps there; it is not used. Remove it to "
           "write anyway";
}

// Restores the words of a journal left for this flash. Readers find most
// runs without one; they take the lock for writing only when they must.
bool settle_journal(const Run &run, FlashDev &dev, bool writer)
{
    Journal journal;
    std::string error;
    // Before the first change: a journal is sure to be possible.
    if (writer && !journal_probe(run.journal, error)) {
        failed(error + "; the flash is unchanged");
        return false;
    }
    const JournalFound found = journal_load(run.journal, journal, error);
    // A reader ignores a journal it cannot use and reads anyway; only a writer, which would change
    // the flash, is refused.
    if (found == JournalFound::refused) {
        if (!writer)
            return true;
        failed(error + ", so it is not used; the flash is unchanged");
        return false;
    }
    if (found == JournalFound::none)
        return true;
    if (found == JournalFound::damaged) {
        if (!writer)
            return true;
        failed(error + "; it may hold words outside an earlier write's range. Remove it to "
                       "write anyway");
        return false;
    }
    std::string message;
    if (const std::string why = foreign_journal(run, journal, dev); !why.empty()) {
        if (!writer)
            return true;
        failed(why);
        return false;
    }
    // A reader holds only a shared lock. It takes the exclusive lock here, only because a matching
    // journal must be restored.
    if (!writer && !take_lock(dev, LOCK_EX, run.wait, message)) {
        failed(message);
        return false;
    }
    // A writer already probed before loading; a reader probes only now that it will write.
    if (!writer && !journal_probe(run.journal, message)) {
        failed(message + "; the flash is unchanged");
        return false;
    }
    if (!flash_can_program(dev, release_of(run), message)) {
        failed(message);
        return false;
    }
    Writer restorer{&dev, run.journal, {}};
    if (!restore_journal(restorer, journal, message)) {
        failed("restoring the journal " + run.journal + ": " + message);
        return false;
    }
    report_message("restored " + std::to_string(journal.words.size()) + " words of block " +
                   block_range(journal.block) + " from the journal " + run.journal);
    // This returns to a shared lock, waiting for it; its result is not checked.
    if (!writer)
        take_lock(dev, LOCK_SH, true, message);
    return true;
}

std::optional<FlashDev> attach_node(const Run &run, std::string &error)
{
    // If flash_attach fails, the descriptor opened here is closed before returning.
    const int fd = open(run.node.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot open " + run.node + ": " + std::strerror(errno);
        return std::nullopt;
    }
    auto dev = flash_attach(fd, run.call, run.node, error);
    if (!dev)
        close(fd);
    return dev;
}

} // namespace

int usage_error(const std::string &why)
{
    report_usage(why);
    return status_usage;
}

int failed(const std::string &why)
{
    report_message(why);
    return status_failed;
}

// Done gives 0 with nothing said; otherwise the message is printed, and 130 follows an
// interruption, 1 anything else.
int outcome_status(Outcome outcome, const std::string &message)
{
    if (outcome == Outcome::done)
        return 0;
    report_message(message);
    return outcome == Outcome::interrupted ? status_interrupted : status_failed;
}

// A stop signal that ended the lock wait gives 130; any other refusal gives 1.
int device_refused()
{
    return stop_signal() ? status_interrupted : status_failed;
}

const std::string &kernel_release()
{
    // Computed on the first call only; if uname fails, the release reads "unknown".
    static const std::string release = [] {
        utsname name{};
        return std::string(uname(&name) == 0 ? name.release : "unknown");
    }();
    return release;
}

const std::string &release_of(const Run &run)
{
    return run.release.empty() ? kernel_release() : run.release;
}

bool settle_device(const Run &run, FlashDev &dev, bool writer)
{
    std::string error;
    if (!take_lock(dev, writer ? LOCK_EX : LOCK_SH, run.wait, error)) {
        failed(error);
        return false;
    }
    return settle_journal(run, dev, writer);
}

void DeviceCloser::operator()(FlashDev *dev) const
{
    flash_close(*dev);
    delete dev;
}

OpenDevice open_device(const Run &run, bool writer)
{
    std::string error;
    auto dev = run.call ? attach_node(run, error) : flash_open(run.node, error);
    if (!dev) {
        failed(error);
        return nullptr;
    }
    // If settling fails, returning null destroys open, and DeviceCloser then closes the device and
    // so drops any lock taken.
    OpenDevice open(new FlashDev(*dev));
    if (!settle_device(run, *open, writer))
        return nullptr;
    return open;
}

bool fits(const FlashDev &dev, uint64_t offset, uint64_t length)
{
    // Checking offset first keeps size - offset from wrapping. With size 0x400000, offset 0x3FFFF0
    // and length 0x20, only 0x10 remain, so the range does not fit.
    return offset <= dev.size && length <= dev.size - offset;
}

std::string fit_error(uint64_t offset, uint64_t length, const FlashDev &dev)
{
    std::string text = std::to_string(length) + " bytes at " + hex_offset(offset) +
                       " do not fit in the chip of " + std::to_string(dev.size) + " bytes";
    // A size below the chip's means only part of the chip is reachable, and the message says so.
    if (dev.size < dev.chip)
        text += " that the module's window reaches (the chip has " + std::to_string(dev.chip) + ")";
    return text;
}

std::optional<uint32_t> image_at_start(const FlashDev &dev, std::string &error)
{
    std::array<uint8_t, image_prefix_bytes> prefix{};
    // The prefix is read one 16-bit word at a time, stored low byte first.
    for (uint32_t a = 0; a < image_prefix_bytes; a += 2) {
        const auto word = flash_read(dev, a);
        if (!word) {
            error = "reading failed at " + hex_offset(a);
            return std::nullopt;
        }
        prefix[a] = uint8_t(*word);
        prefix[a + 1] = uint8_t(*word >> 8);
    }
    const uint32_t length = image_length(prefix);
    // A length word of all ones is what erased flash reads, so no image was written there.
    if (length == 0xFFFFFFFF) {
        error = "no complete image at offset 0: its length word reads 0xffffffff (erased)";
        return std::nullopt;
    }
    // The payload follows the prefix, so it must fit after image_prefix_bytes.
    if (!fits(dev, image_prefix_bytes, length)) {
        error = "no complete image at offset 0: its length " + std::to_string(length) +
                " does not fit in the chip of " + std::to_string(dev.size) + " bytes";
        return std::nullopt;
    }
    return length;
}
