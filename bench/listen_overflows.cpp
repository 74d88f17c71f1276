#include "bench/listen_overflows.h"

#include <fstream>
#include <sstream>
#include <string>

namespace bench {

// /proc/net/netstat holds pairs of lines per protocol: "TcpExt: NAME ..."
// then "TcpExt: VALUE ...", in the same order.
std::optional<unsigned long long> listen_overflows() {
    std::ifstream in("/proc/net/netstat");
    std::string names;
    std::string values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) {
            continue;
        }
        std::istringstream name_words(names);
        std::istringstream value_words(values);
        std::string name;
        std::string value;
        while (name_words >> name && value_words >> value) {
            if (name == "ListenOverflows") {
                return std::stoull(value);
            }
        }
    }
    return std::nullopt;
}

}  // namespace bench
