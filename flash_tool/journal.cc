/*
 * Encodes, decodes and checks the journal file, and writes, loads and removes it inside the folder
 * journal_folder_open vets. A write goes to FILE.new with O_EXCL, is synced, and is renamed over
 * FILE, then the folder is synced. Load and probe first drop a left-over FILE.new. The file is
 * little-endian: magic, header fields, eight bytes per kept word, then a CRC-32 of everything
 * before it.
 */
#include "journal.h"

#include "journal_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{

// Format 2 names the node by major and minor; format 1, that of an older
// norflash, by major only.
constexpr std::string_view magic_of[] = {"", "NORJRNL1", "NORJRNL2"};
constexpr size_t magic_bytes = 8;
constexpr size_t word_bytes = 8;

constexpr size_t header_bytes(uint32_t format)
{
    // Magic plus four fields in format 1 (major, chip, block, count), or five with minor in format
    // 2: 24 or 28 bytes.
    return magic_bytes + 4 * (format == 1 ? 4 : 5);
}

uint32_t crc32(std::string_view bytes)
{
    // Bit-at-a-time reflected CRC-32, with the usual all-ones start and final inversion.
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

void put(std::string &out, uint32_t value, int bytes)
{
    // Low byte first: 0x12345678 with 4 bytes gives 78 56 34 12.
    for (int b = 0; b < bytes; ++b)
        out.push_back(char(value >> (8 * b)));
}

uint32_t get(std::string_view in, size_t at, int bytes)
{
    uint32_t value = 0;
    for (int b = 0; b < bytes; ++b)
        value |= uint32_t(uint8_t(in[at + size_t(b)])) << (8 * b);
    return value;
}

bool sync_folder(const JournalFolder &folder, std::string &error)
{
    // Syncing the folder makes a rename or unlink in it last across a power cut.
    if (fsync(folder.fd) == 0)
        return true;
    error = folder.name + ": " + std::strerror(errno);
    return false;
}

bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        // A write interrupted by a signal is retried, a short one is continued, and a result of 0
        // is treated as failure.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

} // namespace

std::string journal_encode(const Journal &journal, std::span<const KeptWord> words)
{
    // Any format but 1 is written as 2.
    const uint32_t format = journal.format == 1 ? 1 : 2;
    std::string out(magic_of[format]);
    out.reserve(header_bytes(format) + words.size() * word_bytes + 4);
    put(out, journal.major, 4);
    if (format == 2)
        put(out, journal.minor, 4);
    put(out, journal.chip, 4);
    put(out, journal.block, 4);
    put(out, uint32_t(words.size()), 4);
    for (const KeptWord &w : words) {
        put(out, w.address, 4);
        put(out, w.value, 2);
        put(out, w.mask, 2);
    }
    // The checksum covers the magic, the header and the words.
    put(out, crc32(out), 4);
    return out;
}

std::optional<Journal> journal_decode(std::string_view bytes)
{
    Journal journal;
    const std::string_view magic = bytes.substr(0, magic_bytes);
    journal.format = magic == magic_of[1] ? 1 : magic == magic_of[2] ? 2 : 0;
    // Input too short for the header and checksum is refused before any field is read.
    if (journal.format == 0 || bytes.size() < header_bytes(journal.format) + 4)
        return std::nullopt;
    size_t at = magic_bytes;
    auto field = [&] {
        at += 4;
        return get(bytes, at - 4, 4);
    };
    journal.major = field();
    journal.minor = journal.format == 2 ? field() : 0;
    journal.chip = field();
    journal.block = field();
    const uint32_t count = field();
    // count is bounded before the size check multiplies it. The size must be exact, so a trailing
    // or missing byte fails. Format 2 with 3 words is 28 + 24 + 4 = 56 bytes.
    if (count > block_words_max || journal.block % flash_block_bytes ||
        bytes.size() != header_bytes(journal.format) + count * word_bytes + 4 ||
        crc32(bytes.substr(0, bytes.size() - 4)) != get(bytes, bytes.size() - 4, 4))
        return std::nullopt;
    // Addresses are unsigned, so one below the block wraps: block 0x10000 with address 0xFFFE
    // gives a huge difference, and the word is refused.
    for (size_t i = 0; i < count; ++i, at += word_bytes) {
        const KeptWord w{get(bytes, at, 4), uint16_t(get(bytes, at + 4, 2)),
                         uint16_t(get(bytes, at + 6, 2))};
        // Every word must lie in the block, as the writer put it there.
        if (w.address % 2 || w.address - journal.block >= flash_block_bytes)
            return std::nullopt;
        journal.words.push_back(w);
    }
    return journal;
}

std::optional<uint32_t> journal_conflict(const Journal &journal, std::span<const uint16_t> block)
{
    for (const KeptWord &w : journal.words) {
        const size_t i = (w.address - journal.block) / 2;
        // Only the kept one-bits are checked. Value 0x12F0 with mask 0xFFFF needs those bits; a
        // flash word of 0x10F0 has lost 0x0200 and conflicts.
        const uint16_t ones = w.value & w.mask;
        if (i >= block.size() || (block[i] & ones) != ones)
            return w.address;
    }
    return std::nullopt;
}

JournalFound journal_load(const std::string &path, Journal &journal, std::string &error)
{
    JournalFolder folder;
    if (!journal_folder_open(path, false, folder, error))
        return JournalFound::refused;
    if (folder.missing)
        return JournalFound::none;
    const std::string fresh = folder.file + ".new";
    // A FILE.new is a write whose erase never began, so it is dropped unread.
    unlinkat(folder.fd, fresh.c_str(), 0);
    // Not even opened through a link; a FIFO at the name does not hold it up.
    const int fd =
        openat(folder.fd, folder.file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int why = errno;
        if (why == ENOENT)
            return JournalFound::none;
        error = "the journal " + path + open_failure(folder.fd, folder.file, why);
        // A link at the name is refused; any other open failure counts as damage.
        return names_link(folder.fd, folder.file) ? JournalFound::refused : JournalFound::damaged;
    }
    struct stat st {
    };
    std::string why = fstat(fd, &st) != 0 ? std::strerror(errno) : journal_file_refusal(st);
    if (!why.empty()) {
        close(fd);
        error = "the journal " + path + " " + why;
        return JournalFound::refused;
    }
    std::string bytes;
    char buffer[65536];
    // Reading stops once more than a full-size journal is in, so an oversized file fails the
    // exact-size check without being read whole.
    ssize_t n;
    // A whole journal is never larger than one block's words.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 &&
           bytes.size() <= header_bytes(2) + block_words_max * word_bytes + 4)
        bytes.append(buffer, size_t(n));
    close(fd);
    if (auto decoded = journal_decode(bytes)) {
        journal = std::move(*decoded);
        return JournalFound::whole;
    }
    error = "the journal " + path + " fails its check";
    return JournalFound::damaged;
}

namespace
{

// FILE.new with @bytes, synced; made here, never through a link.
bool write_fresh(const JournalFolder &folder, const std::string &path, std::string_view bytes,
                 std::string &error)
{
    const std::string fresh = folder.file + ".new";
    const int fd = openat(folder.fd, fresh.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && write_all(fd, bytes) && fsync(fd) == 0;
    // errno is saved before close can change it; a failed close matters only if everything else
    // succeeded.
    int why = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (ok)
        return true;
    error = "cannot write the journal " + path + ".new: " + std::strerror(why);
    // Only a FILE.new this call created is removed; with O_EXCL an existing one makes open fail.
    if (fd >= 0)
        unlinkat(folder.fd, fresh.c_str(), 0);
    return false;
}

} // namespace

bool journal_probe(const std::string &path, std::string &error)
{
    JournalFolder folder;
    if (!journal_folder_open(path, true, folder, error))
        return false;
    // A left-over FILE.new is dropped, as a load does. The probe is as large
    // as a journal can be: one that keeps every word of a block.
    unlinkat(folder.fd, (folder.file + ".new").c_str(), 0);
    const std::vector<KeptWord> words(block_words_max, KeptWord{0, 0, 0xFFFF});
    if (!write_fresh(folder, path, journal_encode(Journal{}, words), error))
        return false;
    if (unlinkat(folder.fd, (folder.file + ".new").c_str(), 0) != 0) {
        error = "cannot remove the journal " + path + ".new: " + std::strerror(errno);
        return false;
    }
    return sync_folder(folder, error);
}

bool journal_write(const std::string &path, const Journal &journal, std::span<const KeptWord> words,
                   std::string &error)
{
    JournalFolder folder;
    if (!journal_folder_open(path, true, folder, error) ||
        !write_fresh(folder, path, journal_encode(journal, words), error))
        return false;
    const std::string fresh = folder.file + ".new";
    // The rename replaces FILE in one step, so a reader sees either the old FILE or the new one.
    if (renameat(folder.fd, fresh.c_str(), folder.fd, folder.file.c_str()) != 0) {
        error = "cannot write the journal " + path + ": " + std::strerror(errno);
        unlinkat(folder.fd, fresh.c_str(), 0);
        return false;
    }
    return sync_folder(folder, error);
}

bool journal_remove(const std::string &path, std::string &error)
{
    JournalFolder folder;
    if (!journal_folder_open(path, false, folder, error))
        return false;
    if (folder.missing)
        return true;
    // A FILE that is already gone counts as removed.
    if (unlinkat(folder.fd, folder.file.c_str(), 0) != 0 && errno != ENOENT) {
        error = "cannot remove the journal " + path + ": " + std::strerror(errno);
        return false;
    }
    return sync_folder(folder, error);
}
