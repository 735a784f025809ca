// orvctl's fixed texts (usage, command help, variable lists, licence), one
// file each in golden/, read by every test that compares output with them.
#pragma once

#include "process.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kit_test
{

inline std::string golden(const std::string &name)
{
    const std::filesystem::path path = std::filesystem::path(ORVCTL_GOLDEN_DIR) / name;
    std::string text = read_file(path);
    if (text.empty())
        throw std::runtime_error("no golden text " + path.string());
    return text;
}

} // namespace kit_test
