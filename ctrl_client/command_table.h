// The 41 command words of orvctl, in their fixed order. Each entry names the
// family routine that runs it and the columns that routine reads, so that
// dispatch, help and completion all come from this one table.
#pragma once

#include "command_families.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

inline constexpr size_t command_count = 41;

extern const std::array<command_entry, command_count> command_table;

// The entry that typed names: the word itself in any case, else the one word
// it begins; nullptr if none. *begun (when given) gets every entry whose word
// typed begins, in table order: what an ambiguous word could mean, and what
// completes it.
const command_entry *find_command(std::string_view typed,
                                  std::vector<const command_entry *> *begun = nullptr);
