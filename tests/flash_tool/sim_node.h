// The device number flashkm-sim's node shows for an image file, which a
// journal made for that chip names.
#pragma once

#include "device_link.h"
#include "journal.h"

#include <sys/stat.h>

#include <string>

// A journal head for the chip of @chip_bytes in @image, block @block.
inline Journal sim_journal_head(const std::string &image, uint32_t chip_bytes, uint32_t block)
{
    struct stat st {
    };
    stat(image.c_str(), &st);
    Journal journal;
    journal.major = node_major;
    journal.minor = node_minor(st.st_dev, st.st_ino);
    journal.chip = chip_bytes;
    journal.block = block;
    return journal;
}
