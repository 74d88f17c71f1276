#include "tools/signal_stack.h"

#include <signal.h>

#include <cstddef>
#include <memory>

namespace tools {

namespace {

// Room for the crash handler's few system calls, with a margin for the
// sanitizers' own handlers.
constexpr std::size_t kSignalStackSize = std::size_t{64} * 1024;

class AlternateSignalStack {
  public:
    AlternateSignalStack() : memory_(new char[kSignalStackSize]) {
        stack_t stack{};
        stack.ss_sp = memory_.get();
        stack.ss_size = kSignalStackSize;
        ::sigaltstack(&stack, nullptr);
    }

    // The stack is given back only once the thread no longer uses it.
    ~AlternateSignalStack() {
        stack_t disabled{};
        disabled.ss_flags = SS_DISABLE;
        ::sigaltstack(&disabled, nullptr);
    }

    AlternateSignalStack(const AlternateSignalStack&) = delete;
    AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

  private:
    std::unique_ptr<char[]> memory_;
};

}  // namespace

void use_alternate_signal_stack() {
    thread_local AlternateSignalStack stack;
    (void)stack;
}

}  // namespace tools
