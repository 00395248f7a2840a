/*
 * Gives DOS names and DOS text rules to host files. A name goes through dos_resolve to a host
 * path, which DosFile::open hands to fopen, or to open_stream when it is a pipe opened only for
 * reading. Both ways end in a FILE, real or over memory, so the read, seek and tell methods need
 * not know which they have. The host file is opened in binary, and the text rules live in getc, on
 * which gets and text-mode read are built. dos_snapshot uses open and read to take one consistent
 * copy.
 */
#include "platform/dosfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "platform/platform.h"
#include "platform/sha256.h"
#include "platform/stream_read.h"

namespace platform {

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The single entry of dir that equals name ignoring case; empty if none or
// if several do.
std::string match_in_dir(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return "";
    std::string found;
    int count = 0;
    while (struct dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            ++count;
        }
    }
    closedir(d);
    // Two entries that differ only in case leave no way to choose: with README and readme both
    // there, Readme matches neither, and the caller keeps the name as typed.
    return count == 1 ? found : "";
}

}  // namespace

std::string dos_resolve(const char* name) {
    std::string path(name ? name : "");
    for (char& c : path)
        if (c == '\\') c = '/';
    // An exact name wins, even beside entries that differ from it only in case.
    if (path.empty() || exists(path)) return path;

    // Resolve component by component.
    std::string out;
    size_t pos = 0;
    if (path[0] == '/') {
        out = "/";
        pos = 1;
    }
    // With LOGS\run.txt typed and logs/RUN.TXT on disk, LOGS is missing and matches logs, out
    // becomes "logs/", then run.txt is looked up there and gives logs/RUN.TXT. A part with no
    // match stays as typed, so a new file gets its given name inside a folder whose case was
    // resolved.
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(pos, next - pos);
        if (!part.empty()) {
            std::string candidate = out + part;
            if (!exists(candidate) && part != "." && part != "..") {
                std::string dir = out.empty() ? "." : out;
                std::string m = match_in_dir(dir, part);
                if (!m.empty()) candidate = out + m;
            }
            out = candidate;
        }
        if (next < path.size()) out += "/";
        pos = next + 1;
    }
    return out;
}

DosFileKind dos_file_kind(const char* name) {
    struct stat st;
    std::string path = dos_resolve(name);
    if (path.empty() || stat(path.c_str(), &st) != 0) return DosFileKind::Missing;
    if (S_ISDIR(st.st_mode)) return DosFileKind::Folder;
    if (S_ISREG(st.st_mode)) return DosFileKind::Regular;
    if (S_ISFIFO(st.st_mode)) return DosFileKind::Stream;
    return DosFileKind::Device;
}

DosFile* DosFile::open_stream(const std::string& path, bool text) {
    // Without a delay: a FIFO that no program writes to would block the
    // open for ever; read, it simply ends at once. The descriptor stays
    // without delay, so that the reads below wait only in poll, where
    // Ctrl-C and a silent writer end the wait.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::string bytes;
    int failure = read_stream(fd, kStreamLimit, &bytes);
    ::close(fd);
    if (failure) {
        // Set after the close, which could overwrite errno; dos_open_error_text turns this value
        // into words.
        errno = failure;
        return nullptr;
    }
    return from_memory(std::move(bytes), text);
}

DosFile* DosFile::from_memory(std::string bytes, bool text) {
    DosFile* file = new DosFile(nullptr, text, true);
    // The bytes must be in their final place before fmemopen: f_ reads straight from memory_,
    // which may not be moved, resized or assigned while the FILE is open.
    file->memory_ = std::move(bytes);
    file->in_memory_ = true;
    file->f_ = fmemopen(&file->memory_[0], file->memory_.size(), "rb");
    if (!file->f_) {
        delete file;
        return nullptr;
    }
    return file;
}

DosFile* DosFile::open(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    bool text = strchr(mode, 'b') == nullptr;
    // The t never reaches the host: "rt" becomes "rb" and "r+" becomes "rb+". This keeps ftell and
    // fseek on raw byte offsets.
    char host_mode[4] = {mode[0], 'b', 0, 0};
    if (strchr(mode, '+')) host_mode[2] = '+';
    std::string path = dos_resolve(name);
    if (path.empty()) return nullptr;
    if (mode[0] == 'r' && !strchr(mode, '+')) {
        switch (dos_file_kind(path.c_str())) {
            case DosFileKind::Stream: return open_stream(path, text);
            case DosFileKind::Device: errno = ENODEV; return nullptr;
            default: break;  // a regular file, or the open fails as it should
        }
    }
    FILE* f = fopen(path.c_str(), host_mode);
    if (!f) return nullptr;
    // A directory is no file under DOS; the host lets one open for reading.
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        fclose(f);
        return nullptr;
    }
    return new DosFile(f, text, true);
}

DosFile* DosFile::standard_error() {
    // Not owned, so the destructor leaves stderr open. The object is static and must never be
    // deleted, which dos_fclose checks for.
    static DosFile err(stderr, true, false);
    return &err;
}

DosFile::~DosFile() {
    // Closed in the body, while memory_ still exists: members are destroyed only afterwards, and a
    // FILE over memory reads from it.
    if (owned_ && f_) fclose(f_);
}

// The bytes A, CR, LF, B, 0x1A, C come out as A, LF, B, EOF. ended_ keeps later calls at EOF;
// without it the next one would return C. Only seek clears it.
int DosFile::getc() {
    if (!text_) return ::getc(f_);
    if (ended_) return EOF;
    for (;;) {
        int c = ::getc(f_);
        if (c == '\r') continue;
        if (c == 0x1A) {
            ended_ = true;
            return EOF;
        }
        return c;
    }
}

char* DosFile::gets(char* buf, int size) {
    if (size <= 0) return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = getc();
        if (c == EOF) break;
        buf[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (n == 0) return nullptr;
    buf[n] = 0;
    return buf;
}

// In text mode the count is of bytes left after filtering, so it can be below n only at the end or
// on an error; read_error tells the two apart.
size_t DosFile::read(void* buf, size_t n) {
    if (!text_) return fread(buf, 1, n, f_);
    size_t got = 0;
    char* p = static_cast<char*>(buf);
    while (got < n) {
        int c = getc();
        if (c == EOF) break;
        p[got++] = static_cast<char>(c);
    }
    return got;
}

void DosFile::write(const char* text) { fputs(text, f_); }

int DosFile::vprintf(const char* format, va_list args) { return vfprintf(f_, format, args); }

void DosFile::flush() { fflush(f_); }

void DosFile::flush_each_line() { setvbuf(f_, nullptr, _IOLBF, BUFSIZ); }

long DosFile::tell() { return ftell(f_); }

int DosFile::seek(long position) {
    ended_ = false;
    return fseek(f_, position, SEEK_SET) == 0 ? 0 : -1;
}

long DosFile::length() {
    if (in_memory_) return static_cast<long>(memory_.size());
    struct stat st;
    if (fstat(fileno(f_), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

namespace {

void stamp_of(time_t t, DosStamp* stamp) {
    struct tm tmv;
    localtime_r(&t, &tmv);
    stamp->year = tmv.tm_year + 1900;
    stamp->month = tmv.tm_mon + 1;
    stamp->day = tmv.tm_mday;
    stamp->hour = tmv.tm_hour;
    stamp->minute = tmv.tm_min;
    stamp->second = tmv.tm_sec;
}

// dos_snapshot takes both from one open descriptor, so a new file renamed over the name goes
// unnoticed: what was read is then the old file, whole.
bool same_version(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

constexpr int kSnapshotTries = 3;

}  // namespace

// *out is written only for Taken; on any other result the caller's snapshot is untouched. Each
// attempt opens the name afresh with an empty snapshot and digest.
SnapshotResult dos_snapshot(const char* name, size_t keep, FileSnapshot* out) {
    for (int attempt = 0; attempt < kSnapshotTries; ++attempt) {
        DosFile* file = DosFile::open(name, "rb");
        if (!file) return SnapshotResult::CannotOpen;
        // A stream is already in memory: it cannot change under the reader.
        bool regular = !file->in_memory_;
        struct stat before = {}, after = {};
        if (regular && fstat(fileno(file->f_), &before) != 0) {
            delete file;
            return SnapshotResult::ReadError;
        }
        FileSnapshot s;
        Sha256 digest;
        size_t total = 0;
        try {
            char chunk[65536];
            size_t got;
            while ((got = file->read(chunk, sizeof chunk)) > 0) {
                digest.update(chunk, got);
                // With keep 100000 and a file of 131072 bytes, the first chunk is kept whole, the
                // second has room for 34464, and its other 31072 bytes are only tested for 0xFF.
                // The comparison stops the unsigned subtraction from wrapping once total passes
                // keep.
                size_t room = total < keep ? keep - total : 0;
                size_t kept = got < room ? got : room;
                s.head.append(chunk, kept);
                for (size_t i = kept; i < got && s.tail_erased; ++i)
                    s.tail_erased = static_cast<u8>(chunk[i]) == 0xFF;
                total += got;
            }
        } catch (const std::bad_alloc&) {
            delete file;
            return SnapshotResult::NoMemory;
        }
        bool failed = file->read_error();
        // The size is also compared with the bytes counted, as the two stats can agree with each
        // other and still not with what was read.
        bool changed =
            regular && (fstat(fileno(file->f_), &after) != 0 || !same_version(before, after) ||
                        static_cast<size_t>(after.st_size) != total);
        delete file;
        if (failed) return SnapshotResult::ReadError;
        if (changed) continue;
        s.length = static_cast<long>(total);
        s.sha256 = digest.hex_digest();
        // A stream's descriptor was closed once it was read, so its date is asked for by name; if
        // that fails the stamp keeps its zeros.
        if (regular)
            stamp_of(after.st_mtime, &s.stamp);
        else
            dos_file_stamp(name, &s.stamp);
        *out = std::move(s);
        return SnapshotResult::Taken;
    }
    return SnapshotResult::Changed;
}

std::string dos_open_error_text(int error) {
    switch (error) {
        // The figure is written out here and must follow kStreamLimit.
        case EFBIG: return "a stream holds more than 1 MiB, the most that is read from one";
        case ENODEV: return "a device, not a file";
        case ETIMEDOUT:
            return "nothing came from the stream for " + std::to_string(kStreamSilenceSeconds) +
                   " seconds";
        case EINTR: return "the wait for the stream was ended with Ctrl-C";
        default: return strerror(error);
    }
}

DosFile* dos_fopen(const char* name, const char* mode) { return DosFile::open(name, mode); }

void dos_fclose(DosFile* f) {
    if (f && f != DosFile::standard_error()) delete f;
}

int dos_fprintf(DosFile* f, const char* format, ...) {
    if (!f) return -1;
    va_list args;
    va_start(args, format);
    int n = f->vprintf(format, args);
    va_end(args);
    return n;
}

bool dos_file_stamp(const char* name, DosStamp* stamp) {
    struct stat st;
    if (stat(dos_resolve(name).c_str(), &st) != 0) return false;
    stamp_of(st.st_mtime, stamp);
    return true;
}

int dos_remove(const char* name) {
    std::string path = dos_resolve(name);
    return path.empty() ? -1 : unlink(path.c_str());
}

}  // namespace platform
