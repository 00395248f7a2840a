// Writing a file so that a reader sees the old contents or the new ones,
// never a part: the text goes into a temporary file in the same folder,
// which then takes the file's name.
#pragma once
#include <string>

namespace platform {

// False, with the reason in *error, when the file could not be written;
// the file is then as it was and no temporary file is left.
bool write_file_atomically(const std::string& path, const std::string& text, std::string* error);

}  // namespace platform
