// The sizetag image format: the prefix written and read back, and which
// sizes pass for an image.
#include "sizetag_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace
{

TEST(SizetagImage, ThePrefixIsTheLengthLittleEndianAndReadsBack)
{
    const struct {
        uint32_t length;
        std::array<uint8_t, 4> prefix;
    } cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00}},          {1, {0x01, 0x00, 0x00, 0x00}},
        {0x186a1, {0xa1, 0x86, 0x01, 0x00}},    {0x12345678, {0x78, 0x56, 0x34, 0x12}},
        {0xfffffffe, {0xfe, 0xff, 0xff, 0xff}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(image_prefix(c.length), c.prefix);
        EXPECT_EQ(image_length(c.prefix), c.length);
    }
}

TEST(SizetagImage, OnlyThePrefixAndExactlyWhatItAnnouncesAreAnImage)
{
    const struct {
        uint64_t size;
        uint32_t length;
        bool image;
    } cases[] = {
        {0, 0, false}, // no prefix at all
        {3, 0, false}, // part of one
        {4, 0, true},  // an empty payload
        {5, 1, true},
        {5, 2, false}, // a payload cut short
        {6, 1, false}, // bytes after the payload
        {0x100000003, 0xffffffff, true},
        {0x100000004, 0, false}, // the prefix wrapped past 4 GiB
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(image_size_matches(c.size, c.length), c.image);
    }
}

} // namespace
