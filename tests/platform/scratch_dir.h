// A fresh temporary directory that a test works in: created and made the
// current directory on construction, left and removed with everything in it
// on destruction. Plus small helpers to lay files into it.
#pragma once
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

class ScratchDir {
public:
    ScratchDir() {
        char templ[] = "/tmp/dwl-h1-XXXXXX";
        if (!mkdtemp(templ)) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        path_ = templ;
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) old_ = cwd;
        if (chdir(path_.c_str()) != 0) ADD_FAILURE() << "chdir " << path_;
    }
    ~ScratchDir() {
        if (!old_.empty() && chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back";
        if (!path_.empty()) nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    static int remove_entry(const char* p, const struct stat*, int, struct FTW*) {
        return remove(p);
    }
    std::string path_;
    std::string old_;
};

// Writes bytes into name (a relative host path); a name ending in '/' makes
// a directory. Parent directories are created as needed.
inline void lay_file(const std::string& name, const std::string& bytes = "x") {
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
        mkdir(name.substr(0, slash).c_str(), 0755);
    if (!name.empty() && name.back() == '/') return;
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool file_there(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

inline std::string file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
