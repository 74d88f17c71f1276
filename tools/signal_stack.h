// An alternate signal stack for the calling thread, so that a handler
// installed with SA_ONSTACK (the crash handler) can still run when the thread
// has overflowed its own stack. Each thread the service starts calls
// use_alternate_signal_stack() first thing in its body; the main thread calls
// it before it installs the handler.
#pragma once

namespace tools {

// Gives the calling thread its own alternate signal stack, kept until the
// thread ends (then disabled and freed). A second call on the same thread
// does nothing. Any thread.
void use_alternate_signal_stack();

}  // namespace tools
