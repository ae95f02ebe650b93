#pragma once
// Which lock guards what, said so that clang's thread-safety analysis checks it
// (scripts/check-thread-safety builds every source with -Wthread-safety). The names are the ones
// abseil and clang's own documentation use. Both real builds use gcc, which has no such
// analysis: there every macro stands for nothing, so these words cost nothing at run time and
// the Windows build sees no attribute it does not know.

#if defined(__clang__)
#define TIDEWELL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TIDEWELL_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks ("mutex" names the kind in the analysis' messages).
#define CAPABILITY(x) TIDEWELL_THREAD_ANNOTATION(capability(x))
// On a class: an object that holds a lock for its own lifetime (MutexLock).
#define SCOPED_CAPABILITY TIDEWELL_THREAD_ANNOTATION(scoped_lockable)

// On a data member: read and written only with the lock held (reads may share it).
#define GUARDED_BY(x) TIDEWELL_THREAD_ANNOTATION(guarded_by(x))
// On a pointer member: what it points to is guarded by the lock; the pointer itself is not.
#define PT_GUARDED_BY(x) TIDEWELL_THREAD_ANNOTATION(pt_guarded_by(x))

// On a lock: the order in which two locks are taken, where a thread may hold both (checked by
// the analysis' beta part, which scripts/check-thread-safety turns on).
#define ACQUIRED_BEFORE(...) TIDEWELL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TIDEWELL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

// On a function: the caller holds the lock (exclusively, or at least shared) and still does after.
#define REQUIRES(...) TIDEWELL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) TIDEWELL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))

// On a function: it takes the lock and returns holding it, or lets go of one the caller held.
// Without an argument, on a member of a lock or of a scoped lock: the object itself.
#define ACQUIRE(...) TIDEWELL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) TIDEWELL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) TIDEWELL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) TIDEWELL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) TIDEWELL_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))

// On a function that may fail to take the lock: it holds the lock when it returned the first
// argument (true or false).
#define TRY_ACQUIRE(...) TIDEWELL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) TIDEWELL_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))

// On a function: the caller must not hold the lock, as the function takes it itself (a second
// take of a std::mutex by the same thread deadlocks).
#define EXCLUDES(...) TIDEWELL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// On a function: it checks at run time that the lock is held; the analysis takes its word.
#define ASSERT_CAPABILITY(x) TIDEWELL_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) TIDEWELL_THREAD_ANNOTATION(assert_shared_capability(x))

// On a function: the lock it returns a reference to.
#define RETURN_CAPABILITY(x) TIDEWELL_THREAD_ANNOTATION(lock_returned(x))

// On a function whose locking is right but beyond what the analysis follows (a lock taken in
// one callback and let go in another). The reason goes beside each use.
#define NO_THREAD_SAFETY_ANALYSIS TIDEWELL_THREAD_ANNOTATION(no_thread_safety_analysis)
