#include "fuzz/fuzz_support.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

namespace fuzz {

namespace {

[[noreturn]] void die(const char* what) {
    fprintf(stderr, "fuzz: %s: %s\n", what, strerror(errno));
    abort();
}

int remove_entry(const char* path, const struct stat*, int, struct FTW* ftw) {
    // The folder itself stays (level 0); everything in it goes.
    return ftw->level == 0 ? 0 : remove(path);
}

int remove_all(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

std::string& scratch_path() {
    static std::string path;
    return path;
}

void remove_scratch() {
    if (!scratch_path().empty()) nftw(scratch_path().c_str(), remove_all, 16, FTW_DEPTH | FTW_PHYS);
}

const std::string& scratch() {
    std::string& path = scratch_path();
    if (path.empty()) {
        char templ[] = "/tmp/dwl-fuzz-XXXXXX";
        if (!mkdtemp(templ)) die("mkdtemp");
        path = templ;
        atexit(remove_scratch);
    }
    return path;
}

std::string& previous_dir() {
    static std::string dir;
    return dir;
}

}  // namespace

void fail(const char* format, ...) {
    fprintf(stderr, "\nfuzz oracle: ");
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fprintf(stderr, "\n");
    remove_scratch();  // abort() skips the exit handlers
    abort();
}

InScratch::InScratch() {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) die("getcwd");
    previous_dir() = cwd;
    if (chdir(scratch().c_str()) != 0) die("chdir into the scratch folder");
}

InScratch::~InScratch() {
    if (nftw(scratch().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        die("emptying the scratch folder");
    if (chdir(previous_dir().c_str()) != 0) die("chdir back");
}

void lay(const std::string& name, const std::string& bytes) {
    for (size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1))
        mkdir(name.substr(0, slash).c_str(), 0755);
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) die(("writing " + name).c_str());
    struct tm stamp = {};
    stamp.tm_year = 2002 - 1900;
    stamp.tm_mon = 2;
    stamp.tm_mday = 15;
    stamp.tm_hour = 14;
    stamp.tm_min = 7;
    stamp.tm_isdst = -1;
    struct utimbuf times;
    times.actime = times.modtime = mktime(&stamp);
    utime(name.c_str(), &times);
}

bool exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

std::string read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> dos_lines(const std::string& bytes, size_t piece) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : bytes) {
        if (c == '\r') continue;
        if (c == 0x1A) break;
        line += c;
        if (c == '\n' || line.size() == piece) {
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) lines.push_back(line);
    for (std::string& l : lines) l.resize(strlen(l.c_str()));
    return lines;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace fuzz
