/*
 * Splits a journal path into its folder and file name. It opens the folder without following a
 * link at its last component. The folder is refused unless the effective user or root owns it and
 * neither group nor others can write it. The open folder's descriptor then serves every *at call
 * on the file, and the destructor closes it.
 */
#include "journal_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace
{

// Root's files are trusted too: a folder such as /var/lib is root's.
std::string owner_refusal(const struct stat &st)
{
    if (st.st_uid != geteuid() && st.st_uid != 0)
        return "belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "is writable by other users";
    return {};
}

// Makes the folders of @folder from the top down, each 0700.
bool make_folders(const std::filesystem::path &folder, std::string &error)
{
    std::filesystem::path made;
    for (const auto &part : folder) {
        made /= part;
        // Each prefix is made in turn. An existing one is passed over whatever its mode;
        // journal_folder_open later checks only the last folder.
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make the journal folder " + made.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

} // namespace

JournalFolder::~JournalFolder()
{
    if (fd >= 0)
        close(fd);
}

bool names_link(int dirfd, const std::string &name)
{
    struct stat st {
    };
    // Looks at the name itself, not at a link's target.
    return fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

std::string open_failure(int dirfd, const std::string &name, int err)
{
    return names_link(dirfd, name) ? std::string(" is a symbolic link")
                                   : std::string(": ") + std::strerror(err);
}

bool journal_folder_open(const std::string &path, bool make, JournalFolder &folder,
                         std::string &error)
{
    const std::filesystem::path journal(path);
    const auto parent = journal.parent_path();
    folder.name = parent.empty() ? "." : parent.string();
    folder.file = journal.filename().string();
    // A path ending in a slash, or in . or .., has no usable file name.
    if (folder.file.empty() || folder.file == "." || folder.file == "..") {
        error = "the journal " + path + " names no file";
        return false;
    }
    if (make && !parent.empty() && !make_folders(parent, error))
        return false;
    folder.fd = open(folder.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.fd < 0) {
        const int why = errno;
        // Without make, a folder that does not exist means there is no journal, not an error.
        if (why == ENOENT && !make) {
            folder.missing = true;
            return true;
        }
        error = "the journal folder " + folder.name + open_failure(AT_FDCWD, folder.name, why);
        return false;
    }
    struct stat st {
    };
    if (fstat(folder.fd, &st) != 0) {
        error = "the journal folder " + folder.name + ": " + std::strerror(errno);
        return false;
    }
    if (const std::string why = owner_refusal(st); !why.empty()) {
        error = "the journal folder " + folder.name + " " + why;
        return false;
    }
    return true;
}

std::string journal_file_refusal(const struct stat &st)
{
    // Only a regular file, owned and moded as the folder must be, is accepted.
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    return owner_refusal(st);
}
