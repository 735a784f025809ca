// The 41 command words of orvctl, in their fixed order. Each entry names the
// family routine that runs it and the columns that routine reads, so that
// dispatch, help and completion all come from this one table.
#pragma once

#include "command_families.h"

#include <array>
#include <cstddef>

inline constexpr size_t command_count = 41;

extern const std::array<command_entry, command_count> command_table;
