// Files with the semantics the downloader was written for (MS-DOS):
//  - text mode ("rt", or a mode without 'b'): every carriage-return byte is
//    dropped on reading and a byte 0x1A ends the file; tell() and seek()
//    work on the file's raw byte offsets, so a position noted with tell()
//    is returned to exactly by seek();
//  - binary mode ("rb"): raw bytes;
//  - a backslash in a path is a directory separator;
//  - a name that does not exist as written is resolved to the one entry of
//    its directory that matches it ignoring letter case. Files that are
//    created get exactly the name given;
//  - only files and streams are read: opened for reading, a device (a
//    terminal, /dev/zero) is refused, as its reading need never end, and a
//    stream (a pipe, a FIFO) is read whole when it is opened, up to
//    kStreamLimit bytes, so that tell() and seek() work on it as on a file.
//    A stream longer than that is refused.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/types.h"

namespace platform {

// The most a stream opened for reading may hold: it is kept in memory. The
// files read that way (a parameter file from a pipe) are far smaller.
constexpr size_t kStreamLimit = 1 << 20;

// What a name refers to, found without opening it.
enum class DosFileKind {
    Missing,  // nothing
    Folder,   // a directory: no file under DOS, though the name is taken
    Regular,
    Stream,  // a pipe or FIFO: its bytes can be read once only
    Device,  // a terminal, /dev/zero, a socket...
};
DosFileKind dos_file_kind(const char* name);

struct FileSnapshot;
enum class SnapshotResult;

class DosFile {
public:
    // mode as for fopen: "r", "rt", "rb", "w", "wt", "wb", "a", "at".
    static DosFile* open(const char* name, const char* mode);
    // A stream over standard error, for reports when there is no trace log.
    // Never deleted by dos_fclose.
    static DosFile* standard_error();
    ~DosFile();

    int getc();                        // EOF at the end
    char* gets(char* buf, int size);   // fgets semantics
    size_t read(void* buf, size_t n);  // raw bytes (binary mode)
    void write(const char* text);
    int vprintf(const char* format, va_list args);
    void flush();
    // Every line reaches the file when its line end is written. To be
    // called before anything is read or written.
    void flush_each_line();
    long tell();
    int seek(long position);  // from the start; 0 on success
    long length();            // file length in bytes
    // A file's bytes, already read, to be read again as a file in this mode
    // (a parameter file taken once, then parsed with tell and seek).
    static DosFile* from_memory(std::string bytes, bool text);
    bool text_mode() const { return text_; }
    // The descriptor under the file (-1 for one in memory), for a fatal
    // signal's last line in the trace.
    int descriptor() const { return f_ && !in_memory_ ? ::fileno(f_) : -1; }
    // A read failed (an I/O error, not the end of the file): what was read
    // is not the whole file.
    bool read_error() const { return ferror(f_) != 0; }

private:
    friend SnapshotResult dos_snapshot(const char* name, size_t keep, FileSnapshot* out);
    DosFile(FILE* f, bool text, bool owned) : f_(f), text_(text), owned_(owned) {}
    // A stream read whole: f_ reads from memory_.
    static DosFile* open_stream(const std::string& path, bool text);
    std::string memory_;
    bool in_memory_ = false;
    FILE* f_;
    bool text_;
    bool owned_;
    bool ended_ = false;  // 0x1A seen in text mode
};

// Date and time of a file's last modification, local time, as the DOS
// directory entry holds it.
struct DosStamp {
    int year = 0;  // e.g. 2002
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// A file read once, whole, for a run that must send one version of it
// whatever happens to the file meanwhile: its first bytes, its length and
// its date all come from the same read.
struct FileSnapshot {
    std::string head;         // the first bytes of the file, up to the `keep` asked for
    long length = 0;          // bytes in the file
    DosStamp stamp;           // its last modification
    bool tail_erased = true;  // every byte past head is 0xFF (erased FLASH)
    std::string sha256;       // the SHA-256 of every byte read, in hexadecimal
};
enum class SnapshotResult {
    Taken,
    CannotOpen,  // missing, a device, a stream that cannot be read
    ReadError,   // a read failed: what was read is not the whole file
    Changed,     // the file kept changing while it was read
    NoMemory,    // its first `keep` bytes do not fit in memory
};
// Reads the file in binary mode, keeping its first `keep` bytes (all of it
// with SIZE_MAX). A regular file that changes during the read (its length,
// date or identity differ after the read) is read again, a few times at most.
SnapshotResult dos_snapshot(const char* name, size_t keep, FileSnapshot* out);

// Why an open for reading failed, from the errno it left: the system's
// words, or what a stream's own limits mean.
std::string dos_open_error_text(int error);

// C-style helpers, as the logic calls them. All accept DOS paths.
DosFile* dos_fopen(const char* name, const char* mode);
void dos_fclose(DosFile* f);
int dos_fprintf(DosFile* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool dos_file_stamp(const char* name, DosStamp* stamp);
int dos_remove(const char* name);  // 0 when removed
// The host path a DOS name refers to (separators turned, letter case
// resolved against what exists).
std::string dos_resolve(const char* name);

}  // namespace platform
