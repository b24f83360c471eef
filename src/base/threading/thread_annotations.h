#pragma once

// Which mutex guards a field shared between threads, and which functions take, give back or need
// it, in a form clang's thread-safety analysis reads (scripts/check-thread-safety.sh runs it);
// other compilers see nothing. The analysis needs a mutex type that carries the capability
// attribute, which libstdc++'s std::mutex does not: tobble::Mutex (engine/mutex.h) does.
#if defined(__clang__)
#define TOBBLE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TOBBLE_THREAD_ANNOTATION(x)
#endif

#define TOBBLE_CAPABILITY(name) TOBBLE_THREAD_ANNOTATION(capability(name))
#define TOBBLE_SCOPED_CAPABILITY TOBBLE_THREAD_ANNOTATION(scoped_lockable)
#define TOBBLE_GUARDED_BY(mutex) TOBBLE_THREAD_ANNOTATION(guarded_by(mutex))
#define TOBBLE_PT_GUARDED_BY(mutex) TOBBLE_THREAD_ANNOTATION(pt_guarded_by(mutex))
#define TOBBLE_ACQUIRE(...) TOBBLE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TOBBLE_RELEASE(...) TOBBLE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TOBBLE_REQUIRES(...) TOBBLE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TOBBLE_EXCLUDES(...) TOBBLE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TOBBLE_ASSERT_CAPABILITY(x) TOBBLE_THREAD_ANNOTATION(assert_capability(x))
