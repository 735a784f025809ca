// The journal's folder and file as norflash trusts them: never reached
// through a link at their own names, and writable by no other user. All
// the journal's file work goes through the folder's descriptor, so a name
// is never resolved twice.
#pragma once

#include <sys/stat.h>

#include <string>

// An open folder; closes itself.
struct JournalFolder {
    int fd = -1;
    std::string name;     // the folder, for messages
    std::string file;     // the journal's name in it
    bool missing = false; // the folder is not there (and was not to be made)
    JournalFolder() = default;
    JournalFolder(const JournalFolder &) = delete;
    JournalFolder &operator=(const JournalFolder &) = delete;
    ~JournalFolder();
};

// Opens the folder of the journal @path; with @make, the missing folders
// on the way are made first, each with mode 0700. False with the reason in
// @error if it cannot be made or opened, is a link, is another user's or
// is writable by others; a folder that is just missing (without @make)
// gives true with folder.missing set.
bool journal_folder_open(const std::string &path, bool make, JournalFolder &folder,
                         std::string &error);

// Whether @name (in the folder @dirfd, or AT_FDCWD) is itself a symbolic
// link, which is why an open that follows no link failed on it.
bool names_link(int dirfd, const std::string &name);
// What an open of @name in @dirfd that failed with @err says: that it is a
// link, or the system's reason.
std::string open_failure(int dirfd, const std::string &name, int err);

// Why a journal file of @st is not to be trusted, or empty if it is.
std::string journal_file_refusal(const struct stat &st);
