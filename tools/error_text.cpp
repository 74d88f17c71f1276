#include "tools/error_text.h"

#include <string.h>

namespace tools {

std::string error_text(int error) {
    char buffer[128];
    // The GNU strerror_r: the text is in `buffer` or in a constant string.
    return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace tools
