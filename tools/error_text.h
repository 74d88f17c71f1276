// The text of an error number, as strerror(3) gives it. Any thread may call
// it, also while others do: strerror may share one buffer between threads.
#pragma once

#include <string>

namespace tools {

// "No such file or directory" for ENOENT; "Unknown error N" for a number
// that names no error.
std::string error_text(int error);

}  // namespace tools
