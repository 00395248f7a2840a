// Writing a file so that a reader sees the old contents or the new ones,
// never a part: the text goes into a temporary file in the same folder,
// which then takes the file's name.
#pragma once
#include <cstddef>
#include <string>

namespace platform {

// Writes all n bytes at p to fd, going on after a signal: 0, or the errno
// of the write that failed (EIO for a write that took nothing). It makes
// only write calls, so a signal handler may use it.
int write_all(int fd, const char* p, size_t n);

// False, with the reason in *error, when the file could not be written;
// the file is then as it was and no temporary file is left. The fatal
// signals wait for the write's end (SIGKILL alone can leave the temporary
// file).
bool write_file_atomically(const std::string& path, const std::string& text, std::string* error);

// Writes text to what path names, replacing nothing but a regular file:
// a regular file (or nothing) is written atomically as above; a symbolic
// link's target is, in the target's folder; a device, a FIFO (which must
// have a reader), or the program's own standard output or error is
// written to directly.
bool write_named_file(const std::string& path, const std::string& text, std::string* error);

// How write_named_file writes to what path names, found without writing.
struct NamedFileTarget {
    enum class Kind {
        Replace,     // a regular file or nothing at `path` (links followed): atomically
        Open,        // a device or a FIFO at `path`: opened and written to
        Descriptor,  // the program's own standard output or error: `fd`
        Refused,     // a folder, a link that cannot be followed: `error`
    };
    Kind kind = Kind::Refused;
    std::string path;
    int fd = -1;
    int error = 0;  // an errno; ELOOP and the like for a link
};
NamedFileTarget named_file_target(const std::string& path);

// The name of a temporary file beside path (".NAME.XXXXXX", NAME shortened
// to fit a folder entry), for mkstemp or to be completed by the caller.
std::string temporary_name_beside(const std::string& path);

}  // namespace platform
