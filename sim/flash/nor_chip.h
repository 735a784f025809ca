// A 16-bit NOR flash chip with the AMD command set, as the driver sees it
// on the bus: word reads and word writes at word indexes.
//
// Modelled:
// - reading the array; word program (bits only go from 1 to 0); erase of
//   the 64 KiB block or 8 KiB boot sector that holds an address; chip erase.
//   Unlock cycles are 0xAA at word 0x555 and 0x55 at word 0x2AA, compared on
//   address bits A10-A0. Commands are taken from DQ7-DQ0; the upper byte of
//   a command write is ignored.
// - boot sectors: 8 KiB sectors in none, the lowest, the highest or both
//   outer 64 KiB of the chip.
// - busy status: an operation stays busy for a set number of reads. Every
//   read while busy, at any address, returns a status word: DQ7 as Data#
//   polling defines it, DQ6 toggling on every read, DQ5 as below, all other
//   bits 0. For a word program DQ7 is the complement of DQ7 of the datum
//   written in the program's last cycle, not of what the word will hold:
//   0x00C0 programmed over 0x0040 leaves 0x0040 and never shows 0x00C0, as
//   on a chip. An erase shows DQ7 0 until it ends. So the status never
//   equals the data being programmed, nor an erased word. Writes are
//   ignored while busy. A program that needs a bit to go from 0 to 1 ends
//   like any other and the word keeps its zeros; the datasheets allow that
//   or DQ5. On QEMU's r2d flash too the module times out and the word
//   keeps its zeros (tests/kernel/scenario.txt).
// - stuck units: an operation touching a block or sector that holds a stuck
//   address never ends. Once its busy reads are over it has exceeded its
//   time: DQ5 is set in the status, and the chip then accepts the reset
//   0xF0, which abandons the operation and leaves the array as it was.
// - CFI query: 0x98 at word 0x55 (A7-A0); "QRY" at words 0x10-0x12 and the
//   device-size code at word 0x27, every other word reads 0. Left by 0xF0 or
//   0xFF. A chip answers the whole query table there (erase-block regions,
//   timings, the vendor table); the module reads only the size code, and
//   the regions are what NorConfig::boot sets.
// - optionally an answer to a bare 0x90 (no unlock cycles): the maker word
//   at word 0, 0 elsewhere, until 0xF0 or 0xFF. Without one the chip ignores
//   a bare 0x90.
// - address wrap: the chip decodes only the address lines it has.
// - a power cut right after a write cycle (chip_write_last): an erase or
//   program that the cycle starts is left part done, as a real chip leaves
//   it, and the chip takes nothing more.
//
// Not modelled: real time (operations are timed in status reads; the clock
// only records how long the driver waited; a chip erase that takes a chip
// seconds ends here after chip_erase_busy reads), DQ3/DQ2 status bits, the
// unlocked autoselect command, erase suspend and resume, unlock bypass,
// multi-sector erase, sector protection, byte mode, write buffers, and
// power-up or reset timing.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class NorBoot { uniform, bottom, top, dual };

// Whether the model takes a chip of this many bytes: a power of two from
// 64 KiB to 32 MiB.
constexpr bool nor_size_ok(uint64_t bytes)
{
    return bytes >= 0x10000 && bytes <= (32u << 20) && std::has_single_bit(bytes);
}

struct NorConfig {
    uint32_t size = 16u << 20;        // bytes: a power of two from 64 KiB
    std::optional<uint16_t> maker;    // answer at word 0 after a bare 0x90
    std::optional<uint16_t> cfi_size; // word 0x27 in CFI mode; log2(size) when unset
    NorBoot boot = NorBoot::dual;
    unsigned program_busy = 2; // status reads before the operation ends
    unsigned erase_busy = 3;
    unsigned chip_erase_busy = 5;
    std::vector<uint32_t> stuck; // byte addresses whose block or sector never finishes
};

enum class NorMode {
    read_array,
    unlock1,       // 0xAA seen
    unlock2,       // 0xAA 0x55 seen
    program,       // next write is the word and its data
    erase_setup,   // ... 0x80 seen
    erase_unlock1, // ... 0x80 0xAA seen
    erase_unlock2, // ... 0x80 0xAA 0x55 seen
    identify,
    cfi,
    busy,
    off, // the power is gone: writes are ignored, reads see a floating bus (all ones)
};

enum class NorOp { program, erase, chip_erase };

// Words [first, first + count) of the chip.
struct NorUnit {
    uint32_t first;
    uint32_t count;
};

struct NorChip {
    NorConfig config;
    std::vector<uint16_t> array;
    NorMode mode = NorMode::read_array;
    NorOp op = NorOp::program;
    NorUnit op_unit{0, 0};  // words the operation changes
    uint16_t op_data = 0;   // the datum polled for: program data, or erased
    unsigned busy_left = 0; // status reads still to come
    bool hung = false;      // a stuck unit: never ends
    bool exceeded = false;  // DQ5: a hung operation's time is up; a reset ends it
    bool toggle = false;    // DQ6
    uint64_t clock = 0;     // busy-wait iterations spent by the driver
    // Outside storage kept equal to the array; see chip_mirror.
    uint16_t *mirror = nullptr;
    // Called with the mirror's words each time some of them changed.
    void (*mirror_changed)(uint16_t *words, uint32_t count) = nullptr;
    bool last_cycle = false; // inside chip_write_last
    bool op_cut = false;     // chip_write_last left op on op_unit part done
};

constexpr uint32_t nor_block_words = 0x10000 / 2;
constexpr uint32_t nor_sector_words = 0x2000 / 2;

// A fresh chip: all words erased, reading the array.
void chip_init(NorChip &chip, const NorConfig &config);

// One bus cycle each. Word indexes wrap at the chip's size.
uint16_t chip_read(NorChip &chip, uint32_t word);
void chip_write(NorChip &chip, uint32_t word, uint16_t value);

// A write cycle after which the power fails. An erase or word program that
// it starts is left part done: an erase leaves every word of its unit
// between its old value and erased (some of its 0 bits already 1), a
// program leaves some of the word's bits that go to 0 programmed and the
// others not (possibly none or all). How far the operation got and which
// bits follow from @seed alone, so a cut with the same seed repeats. A
// stuck unit's operation changes nothing, as when it is reset.
void chip_write_last(NorChip &chip, uint32_t word, uint16_t value, uint64_t seed);

// Time passes: the driver busy-waited for @loops iterations.
void chip_tick(NorChip &chip, uint64_t loops);

// The array word itself: no bus cycle, no change of mode.
uint16_t chip_peek(const NorChip &chip, uint32_t word);
void chip_poke(NorChip &chip, uint32_t word, uint16_t value);

// From now on the array lives on in @words (one per array word, as many):
// the array takes their values, and every change of the array is written
// to them at once (and then told to chip.mirror_changed).
void chip_mirror(NorChip &chip, uint16_t *words);

// Another program changed the outside storage: the array takes its values again.
void chip_reload(NorChip &chip);

// What a power cut interrupted, for messages: "the program of the word at
// 0x12", "the erase of 0x0-0x1fff" (byte addresses), or empty.
std::string chip_cut_text(const NorChip &chip);

// The block or boot sector that an erase at @word works on.
NorUnit chip_erase_unit(const NorConfig &config, uint32_t word);

std::optional<NorBoot> nor_boot_from_name(std::string_view name);
