/*
 * Accepts exactly one argument, --version; argc is tested first, so argv[1] is present when
 * compared.
 */
#include "app/version_option.h"

#include <cstring>
#include <iostream>

#include "app/version.h"

namespace app {

bool answer_version_option(int argc, char** argv) {
    if (argc != 2 || std::strcmp(argv[1], "--version") != 0) {
        return false;
    }
    std::cout << "barrier-gate " << kVersion << std::endl;
    return true;
}

}  // namespace app
