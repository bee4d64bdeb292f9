// Built into every test program of a ThreadSanitizer build (tests/CMakeLists.txt).
//
// Debian's Qt is not built with ThreadSanitizer: its own loads and stores are invisible, and so is
// its locking (QMutex waits on a futex). What ThreadSanitizer does see of Qt are the C-library
// calls it makes (malloc, free, memcpy), and without Qt's locks those look like races: the
// posted-event queue of a thread grown by one thread and emptied by another, Qt's lookup queues,
// the argument copies of queued calls. Most of them are in functions the library does not export,
// so they cannot be told apart by name. ignore_noninstrumented_modules treats such calls like the
// rest of Qt's code, unseen, instead of suppressing every report with a Qt frame in it: races in
// the engine's own code, in its use of QString and QByteArray and in the slots Qt calls are still
// reported. TSAN_OPTIONS adds to these defaults.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VNT_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VNT_THREAD_SANITIZER 1
#endif

#ifdef VNT_THREAD_SANITIZER
extern "C" const char* __tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
#endif
