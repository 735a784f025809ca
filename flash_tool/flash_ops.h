// The commands' work on a range of the flash, one 64 KiB block at a time:
// read it, plan it, carry the plan out, report, then the next block. No
// more than one block of the input or of the flash is held at once.
#pragma once

#include "block_write.h"
#include "streams.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

// The next bytes of the input into the whole of the span; false with the
// reason if they are not there.
using Fill = std::function<bool(std::span<uint8_t>, std::string &)>;

struct RangeWrite {
    uint32_t offset = 0; // even
    uint64_t length = 0; // fits in the device
    // An image at offset 0: its 4-byte length word reads erased from the
    // first change to the flash until every other word is programmed and
    // verified, and is programmed last, low half first.
    bool commits = false;
    // Called once all the input is in, before the length word: a last
    // chance to refuse (standard input carrying more than the image).
    std::function<bool(std::string &)> complete;
};

// Makes the range hold the bytes @fill gives. A block is erased only if
// some word needs a bit to go from 0 to 1; its words outside the range are
// journalled first and programmed back at once. Stops between blocks when
// a signal asks for it. On failure or a stop @message says what happened
// and what state the flash is in.
Outcome write_range(Writer &writer, const RangeWrite &range, const Fill &fill,
                    std::string &message);

// Copies @length bytes at @offset (any) to @out.
Outcome read_range(const FlashDev &dev, uint32_t offset, uint32_t length, Output &out,
                   std::string &message);

// Compares the flash at @offset with @length bytes from @fill;
// @first_difference is the offset of the first byte that differs, or empty.
Outcome compare_range(const FlashDev &dev, uint32_t offset, uint64_t length, const Fill &fill,
                      std::optional<uint32_t> &first_difference, std::string &message);
