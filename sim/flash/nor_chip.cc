// The chip model's state machine; see nor_chip.h for what it covers.
#include "nor_chip.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace
{

// Command bytes are matched against only the low 8 bits of each written word.
constexpr uint8_t cmd_unlock1 = 0xAA;
constexpr uint8_t cmd_unlock2 = 0x55;
constexpr uint8_t cmd_program = 0xA0;
constexpr uint8_t cmd_erase = 0x80;
constexpr uint8_t cmd_block_erase = 0x30;
constexpr uint8_t cmd_chip_erase = 0x10;
constexpr uint8_t cmd_identify = 0x90;
constexpr uint8_t cmd_cfi = 0x98;
constexpr uint8_t cmd_reset = 0xF0;
constexpr uint8_t cmd_read_array = 0xFF;

// Works as a mask only for a power-of-two size: 4 MiB gives 0x1FFFFF, so word 0x200000 wraps to
// word 0 everywhere the mask is applied.
uint32_t word_mask(const NorConfig &config)
{
    return config.size / 2 - 1;
}

// Only the low 11 address bits are decoded, so word 0xD55 also counts as 0x555.
bool at_555(uint32_t word)
{
    return (word & 0x7FF) == 0x555;
}
bool at_2aa(uint32_t word)
{
    return (word & 0x7FF) == 0x2AA;
}

bool unit_holds(NorUnit unit, uint32_t word)
{
    // Written as a subtraction so that first + count cannot overflow.
    return word >= unit.first && word - unit.first < unit.count;
}

// config.stuck holds byte addresses; each one is halved and masked before it is tested against the
// unit.
bool unit_is_stuck(const NorChip &chip, NorUnit unit)
{
    const uint32_t mask = word_mask(chip.config);
    return std::any_of(chip.config.stuck.begin(), chip.config.stuck.end(),
                       [&](uint32_t address) { return unit_holds(unit, (address / 2) & mask); });
}

// Keeps the external copy in step after each change and passes mirror_changed the changed range.
void copy_to_mirror(NorChip &chip, NorUnit unit)
{
    if (!chip.mirror)
        return;
    const auto first = chip.array.begin() + unit.first;
    std::copy(first, first + unit.count, chip.mirror + unit.first);
    if (chip.mirror_changed)
        chip.mirror_changed(chip.mirror + unit.first, unit.count);
}

void finish(NorChip &chip)
{
    const auto first = chip.array.begin() + chip.op_unit.first;
    // Programming can only clear bits: writing 0x00FF over 0x0F0F leaves 0x000F.
    if (chip.op == NorOp::program)
        *first &= chip.op_data;
    else
        std::fill(first, first + chip.op_unit.count, uint16_t{0xFFFF});
    copy_to_mirror(chip, chip.op_unit);
    chip.mode = NorMode::read_array;
}

// The operation's time is up. A stuck one has failed: the chip says so in
// DQ5 and keeps showing its status until it is reset.
void time_up(NorChip &chip)
{
    // A hung operation never changes the array; exceeded puts DQ5 in the status until a reset
    // command.
    if (chip.hung)
        chip.exceeded = true;
    else
        finish(chip);
}

// @unit is what the operation changes; @stuck_unit what has to be sound for
// it to end; @data what Data# polling shows the complement of.
void start(NorChip &chip, NorOp op, NorUnit unit, NorUnit stuck_unit, uint16_t data,
           unsigned busy_reads)
{
    chip.op = op;
    chip.op_unit = unit;
    chip.op_data = data;
    chip.busy_left = busy_reads;
    chip.hung = unit_is_stuck(chip, stuck_unit);
    chip.exceeded = false;
    chip.mode = NorMode::busy;
    // A zero busy time ends the operation at once, except on the cycle before a power cut, where
    // it has to stay busy for chip_write_last to find it running.
    if (chip.busy_left == 0 && !chip.last_cycle)
        time_up(chip);
}

// splitmix64: the same numbers for a seed on every host and compiler.
uint64_t next_random(uint64_t &state)
{
    // The state moves by a fixed step on each call, so a seed always yields the same sequence.
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// Those of @candidates that the operation reached, each with a chance of
// @progress in 16.
uint16_t reached(uint16_t candidates, unsigned progress, uint64_t &state)
{
    const uint64_t r = next_random(state);
    uint16_t bits = 0;
    // Each bit draws its own 4-bit nibble of r: with progress 4, a bit is reached when its nibble
    // is below 4, a 4-in-16 chance.
    for (unsigned bit = 0; bit < 16; ++bit)
        if (((r >> (4 * bit)) & 0xF) < progress)
            bits = uint16_t(bits | 1u << bit);
    return candidates & bits;
}

// The power failed while the operation ran.
void leave_part_done(NorChip &chip, uint64_t seed)
{
    uint64_t state = seed;
    // progress lies in 1..15, so each bit is reached with a chance from 1/16 to 15/16, never none
    // or all for certain.
    const unsigned progress = 1 + unsigned(next_random(state) % 15);
    const auto first = chip.array.begin() + chip.op_unit.first;
    if (chip.op == NorOp::program)
        *first &= uint16_t(~reached(uint16_t(*first & ~chip.op_data), progress, state));
    else
        for (auto w = first; w != first + chip.op_unit.count; ++w)
            *w |= reached(uint16_t(~*w), progress, state);
    copy_to_mirror(chip, chip.op_unit);
}

uint16_t cfi_word(const NorChip &chip, uint32_t word)
{
    // Only the query letters and the size field are modelled; word 0x27 is log2 of the size in
    // bytes, 16 for a 64 KiB chip, unless config.cfi_size sets it.
    switch (word) {
    case 0x10:
        return 'Q';
    case 0x11:
        return 'R';
    case 0x12:
        return 'Y';
    case 0x27:
        return chip.config.cfi_size.value_or(uint16_t(std::countr_zero(chip.config.size)));
    default:
        return 0;
    }
}

} // namespace

void chip_init(NorChip &chip, const NorConfig &config)
{
    chip = NorChip{};
    chip.config = config;
    // Every word starts erased, and any mirror or mode from before is dropped.
    chip.array.assign(config.size / 2, 0xFFFF);
}

uint16_t chip_read(NorChip &chip, uint32_t word)
{
    word &= word_mask(chip.config);
    switch (chip.mode) {
    case NorMode::off:
        return 0xFFFF;
    case NorMode::busy: {
        // DQ6 flips on each status read, DQ7 shows the complement of bit 7 of the data, and DQ5
        // shows a timeout; programming 0x0080 therefore reads DQ7 as 0.
        chip.toggle = !chip.toggle;
        const uint16_t status = uint16_t((~chip.op_data & 0x80) | (chip.toggle ? 0x40 : 0) |
                                         (chip.exceeded ? 0x20 : 0));
        // Each status read counts busy_left down; the read that reaches 0 ends the operation but
        // still returns busy status.
        if (chip.busy_left > 0 && --chip.busy_left == 0)
            time_up(chip);
        return status;
    }
    case NorMode::identify:
        // Identify mode is entered only when config.maker is set, and only word 0 answers in it.
        return word == 0 ? *chip.config.maker : 0;
    case NorMode::cfi:
        return cfi_word(chip, word);
    default:
        return chip.array[word];
    }
}

void chip_write(NorChip &chip, uint32_t word, uint16_t value)
{
    word &= word_mask(chip.config);
    const uint8_t cmd = value & 0xFF;
    const NorMode mode = chip.mode;

    // Any step of a command sequence that does not fit starts over.
    chip.mode = NorMode::read_array;
    switch (mode) {
    case NorMode::off:
        chip.mode = NorMode::off;
        return;
    case NorMode::busy:
        // While busy, writes are ignored, except a reset after a timeout, which returns to read
        // mode.
        if (chip.exceeded && cmd == cmd_reset)
            chip.exceeded = false;
        else
            chip.mode = NorMode::busy;
        return;
    case NorMode::program:
        // The data goes to whatever address is written; the whole erase unit around it must be
        // sound, so a stuck address anywhere in that sector or block hangs the program.
        start(chip, NorOp::program, NorUnit{word, 1}, chip_erase_unit(chip.config, word), value,
              chip.config.program_busy);
        return;
    case NorMode::identify:
    case NorMode::cfi:
        // Either reset command leaves identify or CFI mode; other writes keep the mode, except a
        // CFI query made from identify mode.
        if (cmd == cmd_reset || cmd == cmd_read_array)
            return;
        if (cmd == cmd_cfi && (word & 0xFF) == 0x55)
            chip.mode = NorMode::cfi;
        else
            chip.mode = mode;
        return;
    case NorMode::read_array:
        if (cmd == cmd_unlock1 && at_555(word))
            chip.mode = NorMode::unlock1;
        else if (cmd == cmd_cfi && (word & 0xFF) == 0x55)
            chip.mode = NorMode::cfi;
        else if (cmd == cmd_identify && chip.config.maker)
            chip.mode = NorMode::identify;
        return;
    case NorMode::unlock1:
        if (cmd == cmd_unlock2 && at_2aa(word))
            chip.mode = NorMode::unlock2;
        return;
    case NorMode::unlock2:
        if (cmd == cmd_program && at_555(word))
            chip.mode = NorMode::program;
        else if (cmd == cmd_erase && at_555(word))
            chip.mode = NorMode::erase_setup;
        return;
    case NorMode::erase_setup:
        if (cmd == cmd_unlock1 && at_555(word))
            chip.mode = NorMode::erase_unlock1;
        return;
    case NorMode::erase_unlock1:
        if (cmd == cmd_unlock2 && at_2aa(word))
            chip.mode = NorMode::erase_unlock2;
        return;
    case NorMode::erase_unlock2:
        // Block erase takes the unit of whatever address is written, while chip erase needs word
        // 0x555.
        if (cmd == cmd_block_erase) {
            const NorUnit unit = chip_erase_unit(chip.config, word);
            start(chip, NorOp::erase, unit, unit, 0xFFFF, chip.config.erase_busy);
        } else if (cmd == cmd_chip_erase && at_555(word)) {
            const NorUnit all{0, uint32_t(chip.array.size())};
            start(chip, NorOp::chip_erase, all, all, 0xFFFF, chip.config.chip_erase_busy);
        }
        return;
    }
}

void chip_write_last(NorChip &chip, uint32_t word, uint16_t value, uint64_t seed)
{
    // op_cut is set only when this very cycle starts an operation that is not hung; an operation
    // already running when the cut comes is left as it stood.
    const bool was_busy = chip.mode == NorMode::busy;
    chip.last_cycle = true;
    chip_write(chip, word, value);
    chip.last_cycle = false;
    chip.op_cut = chip.mode == NorMode::busy && !was_busy && !chip.hung;
    if (chip.op_cut)
        leave_part_done(chip, seed);
    // From here on, reads give 0xFFFF and writes are ignored.
    chip.mode = NorMode::off;
}

void chip_tick(NorChip &chip, uint64_t loops)
{
    // Only the clock moves; no operation ends here.
    chip.clock += loops;
}

uint16_t chip_peek(const NorChip &chip, uint32_t word)
{
    // Reads the array whatever mode the chip is in.
    return chip.array[word & word_mask(chip.config)];
}

void chip_poke(NorChip &chip, uint32_t word, uint16_t value)
{
    chip.array[word & word_mask(chip.config)] = value;
    copy_to_mirror(chip, NorUnit{word & word_mask(chip.config), 1});
}

// words must hold a full array; its contents replace the array, and from then on every change is
// copied back to it.
void chip_mirror(NorChip &chip, uint16_t *words)
{
    std::copy(words, words + chip.array.size(), chip.array.begin());
    chip.mirror = words;
}

std::string chip_cut_text(const NorChip &chip)
{
    if (!chip.op_cut)
        return {};
    char text[64];
    // Reported in bytes: an erase of words 0x8000 to 0xFFFF reads "0x10000-0x1ffff".
    const unsigned first = chip.op_unit.first * 2;
    if (chip.op == NorOp::program)
        std::snprintf(text, sizeof text, "the program of the word at 0x%x", first);
    else
        std::snprintf(text, sizeof text, "the erase of 0x%x-0x%x", first,
                      first + chip.op_unit.count * 2 - 1);
    return text;
}

void chip_reload(NorChip &chip)
{
    // Restores the array from the mirror, taking in changes made to it outside the chip model;
    // without a mirror nothing changes.
    if (chip.mirror)
        std::copy(chip.mirror, chip.mirror + chip.array.size(), chip.array.begin());
}

NorUnit chip_erase_unit(const NorConfig &config, uint32_t word)
{
    word &= word_mask(config);
    const uint32_t block = word / nor_block_words;
    const uint32_t last = config.size / 0x10000 - 1;
    const bool low = config.boot == NorBoot::bottom || config.boot == NorBoot::dual;
    const bool high = config.boot == NorBoot::top || config.boot == NorBoot::dual;
    // Boot blocks are the first block for bottom, the last for top and both for dual; inside them
    // the unit is one sector, elsewhere a whole block.
    if ((low && block == 0) || (high && block == last))
        return {word / nor_sector_words * nor_sector_words, nor_sector_words};
    return {block * nor_block_words, nor_block_words};
}

std::optional<NorBoot> nor_boot_from_name(std::string_view name)
{
    if (name == "uniform")
        return NorBoot::uniform;
    if (name == "bottom")
        return NorBoot::bottom;
    if (name == "top")
        return NorBoot::top;
    if (name == "dual")
        return NorBoot::dual;
    return std::nullopt;
}
