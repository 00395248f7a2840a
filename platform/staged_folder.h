// A folder of files written whole or not at all: the files go into a new
// hidden folder beside it (".NAME.XXXXXX"), which then takes its place at
// once, swapped with the previous one (renameat2 RENAME_EXCHANGE, or two
// renames where the file system cannot swap, the folder absent between
// them). A reader sees the previous set or the new one, never a part or a
// mix. A fatal signal before the swap removes the new folder (its files
// are named beforehand, so that the handler only unlinks); SIGKILL can
// leave it, hidden, beside the folder.
#pragma once
#include <string>
#include <vector>

namespace platform {

class StagedFolder {
public:
    // The folder the set replaces, and the names of the files it will
    // hold. The previous folder may hold only files of such a set (a
    // previous one's): is_own_name says which names those are.
    using NameTest = bool (*)(const std::string& name);
    StagedFolder(std::string dir, std::vector<std::string> names, NameTest is_own_name);
    // A folder not put in place is removed with its files.
    ~StagedFolder();
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;

    // Creates the hidden folder. False, with the reason in *error: the
    // place holds something that is not such a set (a file, a folder with
    // other files), or the folder cannot be made.
    bool begin(std::string* error);
    // Where a file of the set is written until commit.
    std::string path(const std::string& name) const;
    // Puts the folder in place of the previous one, which is removed.
    bool commit(std::string* error);

private:
    void abandon();
    std::string dir_, staging_;
    std::vector<std::string> names_;
    NameTest is_own_name_;
    bool begun_ = false;
};

}  // namespace platform
