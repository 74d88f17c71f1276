// Clang's thread-safety attributes, so that the compiler checks which lock
// guards which member and which functions need their caller to hold it
// (-Wthread-safety). Other compilers see nothing.
//
// The locks of the process, what each guards and the order in which they
// nest are listed in docs/design.md.
#pragma once

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks.
#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
// On a class: its objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
// On a member: it may be used only with `lock` held.
#define GUARDED_BY(lock) THREAD_ANNOTATION(guarded_by(lock))
// On a pointer member: what it points to may be used only with `lock` held.
#define PT_GUARDED_BY(lock) THREAD_ANNOTATION(pt_guarded_by(lock))
// On a function: its caller holds these locks.
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a function: its caller does not hold these locks (it takes them).
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it takes these locks and returns with them held.
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// On a function: it releases these locks, which its caller held.
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// On a function: it checks that the caller holds this lock (and the
// analysis takes it as held from there on).
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION(assert_capability(x))
// On a function: it returns the lock named.
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION(lock_returned(x))
// On a function whose locking the analysis cannot follow; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)
