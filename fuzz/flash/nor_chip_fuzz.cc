// The chip model under arbitrary bus traffic, biased towards its command
// words: a busy read never shows the datum Data# polling waits for, array
// bits only go from 1 to 0 unless an erase sets them back to all ones, a
// program changes one word, and nothing changes outside the unit an
// operation works on. A power cut at the end leaves an operation it
// interrupts between before and done.
#include "nor_chip.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

constexpr uint32_t command_words[] = {0x555, 0x2AA, 0x55, 0, 0x27, 0xD55};
constexpr uint8_t command_bytes[] = {0xAA, 0x55, 0xA0, 0x80, 0x30, 0x10, 0x90, 0x98, 0xF0, 0xFF};

// An operation ended: check what it did to its unit against @shadow, then
// bring @shadow up to date there.
void check_finished(const NorChip &chip, std::vector<uint16_t> &shadow)
{
    const NorUnit unit = chip.op_unit;
    for (uint32_t i = unit.first; i < unit.first + unit.count; ++i) {
        const uint16_t expected =
            chip.op == NorOp::program ? uint16_t(shadow[i] & chip.op_data) : uint16_t(0xFFFF);
        if (chip.array[i] != expected)
            abort();
        shadow[i] = expected;
    }
}

// The power failed after the last cycle: an operation it started is part
// done, nothing else changed, and the chip takes no more cycles.
void check_cut(NorChip &chip, const std::vector<uint16_t> &shadow)
{
    for (uint32_t i = 0; i < chip.array.size(); ++i) {
        const bool inside = chip.op_cut && i - chip.op_unit.first < chip.op_unit.count;
        const uint16_t now = chip.array[i], old = shadow[i];
        const bool fits = !inside                     ? now == old
                          : chip.op == NorOp::program ? ((now ^ old) & ~(old & ~chip.op_data)) == 0
                                                      : (now & old) == old;
        if (!fits)
            abort();
    }
    const std::vector<uint16_t> off = chip.array;
    chip_write(chip, 0x555, 0xAAAA);
    chip_write(chip, 0x2AA, 0x5555);
    chip_write(chip, 0x555, 0xA0A0);
    chip_write(chip, 0, 0);
    if (chip.mode != NorMode::off || chip.array != off)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    NorConfig config;
    config.size = data[0] & 1 ? 0x20000 : 0x10000;
    config.boot = NorBoot((data[0] >> 1) & 3);
    config.program_busy = (data[0] >> 3) & 3;
    config.erase_busy = data[1] & 3;
    config.chip_erase_busy = (data[1] >> 2) & 3;
    if (data[0] & 0x20)
        config.maker = 0x0089;
    if (data[0] & 0x40)
        config.stuck.push_back(uint32_t(data[1]) << 9);
    NorChip chip;
    chip_init(chip, config);
    for (uint32_t i = 0; i < chip.array.size(); i += 97)
        chip_poke(chip, i, uint16_t(i * 2654435761u >> 7));
    std::vector<uint16_t> shadow = chip.array;

    for (size_t at = 2; at + 4 <= size; at += 4) {
        const uint8_t *r = data + at;
        const NorMode before = chip.mode;
        uint32_t word = uint32_t(r[1] | r[2] << 8) << (r[0] >> 7);
        uint16_t value = uint16_t(r[3] | r[2] << 8);
        bool finished = false;
        switch (r[0] & 3) {
        case 0: // a command cycle
            word = command_words[r[1] % std::size(command_words)];
            value = uint16_t(command_bytes[r[2] % std::size(command_bytes)] * 0x0101);
            [[fallthrough]];
        case 1: {
            chip_write(chip, word, value);
            const uint8_t cmd = value & 0xFF;
            const bool started = before == NorMode::program ||
                                 (before == NorMode::erase_unlock2 &&
                                  (cmd == 0x30 || (cmd == 0x10 && (word & 0x7FF) == 0x555)));
            finished = started && chip.mode != NorMode::busy;
            break;
        }
        case 2: {
            const uint16_t polled_for = chip.op_data;
            if (chip_read(chip, word) == polled_for && before == NorMode::busy)
                abort();
            finished = before == NorMode::busy && chip.mode != NorMode::busy;
            break;
        }
        case 3:
            chip_tick(chip, r[3]);
            break;
        }
        if (finished)
            check_finished(chip, shadow);
    }
    if (data[1] & 0x80) {
        // The command words make a cut inside an operation likely.
        const uint8_t *r = data + size - 2;
        chip_write_last(chip, command_words[r[0] % std::size(command_words)],
                        uint16_t(command_bytes[r[1] % std::size(command_bytes)] * 0x0101),
                        uint64_t(r[0]) << 8 | r[1]);
        check_cut(chip, shadow);
        return 0;
    }
    if (std::memcmp(shadow.data(), chip.array.data(), shadow.size() * sizeof shadow[0]) != 0)
        abort();
    return 0;
}
