// What the length-prefix tool needs to know about files beyond the C
// run-time's streams; one implementation per platform, chosen by the build.
#pragma once

#include <cstdio>

// True when `name` leads to an existing file that is the very file open in
// `opened` (same device and file number, or volume and file index), whatever
// the spelling of the name: "x", "./x", a hard or a symbolic link. False when
// `name` leads nowhere or to another file, and when the question cannot be
// answered. Nothing is created, opened for writing or truncated.
bool same_file(FILE *opened, const char *name);

// True when `stream` is open on an ordinary disk file, the kind that can be
// removed after a failed write without harm (not a device, pipe or console).
bool is_regular_file(FILE *stream);
