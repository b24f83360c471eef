#pragma once

// Which mutex guards a field shared between threads, in a form clang's thread-safety analysis
// reads; other compilers see nothing. (The analysis itself, -Wthread-safety, also needs a mutex
// type that carries the capability attribute, which libstdc++'s std::mutex does not.)
#if defined(__clang__)
#define TOBBLE_GUARDED_BY(mutex) __attribute__((guarded_by(mutex)))
#define TOBBLE_PT_GUARDED_BY(mutex) __attribute__((pt_guarded_by(mutex)))
#else
#define TOBBLE_GUARDED_BY(mutex)
#define TOBBLE_PT_GUARDED_BY(mutex)
#endif
