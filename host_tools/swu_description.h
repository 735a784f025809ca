// sw-description, the bundle's table of contents, in the libconfig syntax
// SWUpdate parses: one software entry with its version, the hardware
// revisions it is for and one image of type "norflash".
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Description {
    std::string version;
    std::vector<std::string> revisions;
    std::string filename; // the image's name in the archive
    std::string sha256;   // lower-case hex
    std::string device;   // the flash node on the board
};

// The text of sw-description.
std::string sw_description(const Description &d);

// True when @text can stand in a libconfig string as given: no control
// character (a value read from the command line has no business holding one).
bool plain_text(std::string_view text);
