// A fresh temporary directory that a test works in: created and entered on
// construction, left and removed on destruction.
#pragma once
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

class TempDir {
public:
    TempDir() {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char templ[] = "/tmp/dwl-h5a-XXXXXX";
        const char* made = mkdtemp(templ);
        if (!made) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        path_ = made;
        char cwd[4096];
        // If the current directory can't be read, old_ stays empty and the destructor doesn't try
        // to go back.
        if (getcwd(cwd, sizeof cwd)) old_ = cwd;
        if (chdir(path_.c_str()) != 0) ADD_FAILURE() << "chdir " << path_;
    }
    ~TempDir() {
        if (!old_.empty() && chdir(old_.c_str()) != 0) {
        }
        // FTW_DEPTH visits a directory's contents before the directory itself, as remove takes a
        // directory only when it is empty. FTW_PHYS removes a symbolic link itself and doesn't
        // follow it out of the tree.
        if (!path_.empty()) nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    // Called by nftw for each entry; a nonzero result, here a failed remove, stops the walk.
    static int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
        return remove(p);
    }
    std::string path_;
    std::string old_;
};

inline void write_file(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool file_exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

inline std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
