// The scratch folder of one fuzzing process, removed when it exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// Makes the folder on the first call: in memory where /dev/shm can be
// written (saving a configuration syncs it), else in /tmp. Aborts if it
// cannot be made.
inline const std::string &scratch_dir()
{
    // Never destroyed: the clean-up at exit runs after static destructors.
    static const std::string &dir = *new std::string([] {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        pattern += "/orvkit-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            abort();
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_dir(), ec);
        });
        return pattern;
    }());
    return dir;
}
