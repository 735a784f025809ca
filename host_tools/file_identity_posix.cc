/*
 * Compares stat results: a device and inode match ties a path to an open stream, and the mode
 * tells ordinary files apart.
 */
#include "file_identity.h"

#include <sys/stat.h>

bool same_file(FILE *opened, const char *name)
{
    struct stat a {
    };
    struct stat b {
    };
    // stat follows symbolic links, so a link to the open file matches; a missing name or any
    // failed call gives false.
    if (fstat(fileno(opened), &a) != 0 || stat(name, &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_regular_file(FILE *stream)
{
    struct stat st {
    };
    return fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
}
