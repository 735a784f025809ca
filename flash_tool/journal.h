// The journal: the words an erase is about to take from outside the range,
// kept in a file until they are programmed back and verified.
//
// The file is written as FILE.new, synced, renamed to FILE and its folder
// synced; only then does the erase start. So FILE is either absent or
// whole: a cut while it is written leaves at most FILE.new, whose erase
// never started, and that is dropped. FILE carries a checksum all the
// same; one that fails it was damaged after it was written and is refused
// rather than guessed at, since the words it names may be needed. The
// folder and FILE are used only as journal_folder.h trusts them.
#pragma once

#include "block_plan.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr char default_journal[] = "/var/lib/norflash/journal";

struct Journal {
    // The node's device number and the chip's size name the flash; format 1
    // (an older norflash's) has no minor, and 0 stands for it.
    uint32_t format = 2;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t chip = 0;
    uint32_t block = 0; // the block whose erase it covers
    std::vector<KeptWord> words;
};

// The file for the header fields of @head and @words (head.words unused),
// in @head's format.
std::string journal_encode(const Journal &head, std::span<const KeptWord> words);
// Empty if @bytes are not a whole journal of either format.
std::optional<Journal> journal_decode(std::string_view bytes);

// Whether @journal can have been left by a cut on the flash whose block now
// holds @block (its words from the first). While a journal exists, its
// block is only erased and its kept words programmed back: an erase only
// raises bits, and a program (whole or cut short) only clears bits that
// are 0 in the value programmed. So after any cut every kept word holds at
// least the one-bits of its kept value. The address of the first word that
// does not, or empty.
std::optional<uint32_t> journal_conflict(const Journal &journal, std::span<const uint16_t> block);

// refused: the journal or its folder is not to be trusted (a link, a file
// that is no regular file, another user's or writable by others).
enum class JournalFound { none, whole, damaged, refused };

// Drops a left-over FILE.new and reads FILE.
JournalFound journal_load(const std::string &path, Journal &journal, std::string &error);
// Whether a journal can be kept at @path: its missing folders made (0700),
// FILE.new written, synced and removed, the folder synced. A writer asks
// before its first change to the flash.
bool journal_probe(const std::string &path, std::string &error);
// Writes FILE as above; creates its folders if missing.
bool journal_write(const std::string &path, const Journal &head, std::span<const KeptWord> words,
                   std::string &error);
// Removes FILE and syncs its folder.
bool journal_remove(const std::string &path, std::string &error);
