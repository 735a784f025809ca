// Whole files in and out, and the length-prefixed image format.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The bytes of @path, or empty with the reason in @error.
std::optional<std::vector<uint8_t>> read_whole_file(const std::string &path, std::string &error);
bool write_whole_file(const std::string &path, std::span<const uint8_t> bytes, std::string &error);

constexpr uint32_t image_prefix_bytes = 4;

// The payload length the 4-byte little-endian prefix of @image gives.
uint32_t image_length(std::span<const uint8_t> image);
// Whether @image is a prefix and exactly the payload it announces.
bool image_is_whole(std::span<const uint8_t> image);
