// Fresh temporary directories for tests, removed with everything in them,
// and small helpers to lay files and read them back.
#pragma once
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

// A fresh directory under /tmp, removed with everything in it on
// destruction (a removal that fails is a test failure). Readable by every
// user, so that a test may run a child as another user on its files.
// A directory that cannot be made ends the test with an exception rather
// than let it work somewhere else.
class TempDir {
public:
    TempDir() {
        char templ[] = "/tmp/dwl-test-XXXXXX";
        if (!mkdtemp(templ)) throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
        path_ = templ;
        chmod(path_.c_str(), 0755);
    }
    ~TempDir() {
        if (nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
            ADD_FAILURE() << "could not remove " << path_;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    static int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
        return remove(p);
    }
    std::string path_;
};

// A TempDir that is the current directory while it lives: relative names
// in the test and in the code under test land in it.
class ScratchDir : public TempDir {
public:
    ScratchDir() {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd)) throw std::runtime_error("getcwd failed");
        old_ = cwd;
        if (chdir(path().c_str()) != 0) throw std::runtime_error("cannot enter " + path());
    }
    // Leaves before the base class removes the directory.
    ~ScratchDir() {
        if (chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back to " << old_;
    }

private:
    std::string old_;
};

// Writes exactly these bytes into the file, replacing what it held.
inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Lays a file at a relative path, making its parent directories as needed;
// a name ending in '/' makes a directory instead, one ending in '|' a FIFO
// (named without the '|') that no program writes to.
inline void lay_file(const std::string& name, const std::string& bytes = "x") {
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
        mkdir(name.substr(0, slash).c_str(), 0755);
    if (!name.empty() && name.back() == '/') return;
    if (!name.empty() && name.back() == '|') {
        if (mkfifo(name.substr(0, name.size() - 1).c_str(), 0600) != 0)
            throw std::runtime_error("mkfifo " + name + ": " + strerror(errno));
        return;
    }
    write_file(name, bytes);
}

// What the file holds, byte for byte ("" when it cannot be read).
inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The names in a folder, "." and ".." left out, in the folder's own order
// (none when it cannot be read).
inline std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (struct dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace testsupport
