// idle-reference-loop PATH: the floor for the service's idle CPU. It does what
// the service's polling loop does on a silent bus and nothing more: the same
// non-waiting read of the port (poll with zero time-out, then read) and the
// same 1 ms sleep, until a signal ends it.
#include <chrono>
#include <iostream>
#include <thread>

#include "uart/uart.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: idle-reference-loop PATH\n";
        return 2;
    }
    kelvo::Uart port(argv[1]);
    if (port.getFd() < 0) {
        return 1;
    }
    unsigned char buffer[1024];
    for (;;) {
        port.read(buffer, sizeof buffer);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
