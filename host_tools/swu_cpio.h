// The archive form SWUpdate reads a bundle in: cpio "newc with CRC"
// (magic 070702), whose checksum field is the sum of the file's bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The header and name of one regular file of @size bytes (mode 0644, owner
// 0, time 0, so a bundle is the same from run to run), padded so that its
// data starts on a 4-byte boundary. @size must fit 32 bits.
std::string cpio_file_header(std::string_view name, uint64_t size, uint32_t byte_sum,
                             uint32_t inode);

// Zero bytes that bring @length up to a multiple of 4, after a file's data.
std::string_view cpio_data_padding(uint64_t length);

// The closing entry. The archive ends with it, without the padding to a
// 512-byte record that tape-minded archivers add: a running SWUpdate
// reads no further than the trailer, and swupdate-client, still sending
// the padding when the installation ends, then fails on a closed socket.
std::string cpio_trailer();

// The checksum field: every byte added up, modulo 2^32.
uint32_t cpio_byte_sum(uint32_t sum, std::string_view bytes);
