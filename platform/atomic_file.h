// Writing a file so that a reader sees the old contents or the new ones,
// never a part: the text goes into a temporary file in the same folder,
// which then takes the file's name.
#pragma once
#include <string>

namespace platform {

// False, with the reason in *error, when the file could not be written;
// the file is then as it was and no temporary file is left.
bool write_file_atomically(const std::string& path, const std::string& text, std::string* error);

// Writes text to what path names, replacing nothing but a regular file:
// a regular file (or nothing) is written atomically as above; a symbolic
// link's target is, in the target's folder; a device, a FIFO (which must
// have a reader), or the program's own standard output or error is
// written to directly.
bool write_named_file(const std::string& path, const std::string& text, std::string* error);

}  // namespace platform
