// The flash image sizetag writes and norflash and norflash-swu read: the
// payload's length as 4 bytes, little-endian whatever the host's byte
// order, then exactly that many bytes. Header only and free of the rest of
// common/, so that sizetag's Windows build takes it alone.
#pragma once

#include <array>
#include <cstdint>
#include <span>

constexpr uint32_t image_prefix_bytes = 4;

// The prefix of a payload of @length bytes.
constexpr std::array<uint8_t, image_prefix_bytes> image_prefix(uint32_t length)
{
    return {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
}

// The payload length @prefix gives.
constexpr uint32_t image_length(std::span<const uint8_t, image_prefix_bytes> prefix)
{
    return uint32_t(prefix[0]) | uint32_t(prefix[1]) << 8 | uint32_t(prefix[2]) << 16 |
           uint32_t(prefix[3]) << 24;
}

// Whether @size bytes in all, of which the prefix gives @length, are an
// image: the prefix and exactly the payload it announces.
constexpr bool image_size_matches(uint64_t size, uint32_t length)
{
    return size >= image_prefix_bytes && size - image_prefix_bytes == length;
}
