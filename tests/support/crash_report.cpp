// Every test program prints where it crashed: a crash seen once on a busy machine can then be
// found from its log alone. The sanitizer builds keep their own, better reports.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
namespace {

void write_text(const char* text) {
    const ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    static_cast<void>(ignored);
}

// Only async-signal-safe calls, then the default action, so the status still names the signal.
void report(int signal_number) {
    write_text("\n*** the test program crashed with signal ");
    char number[4] = {static_cast<char>('0' + signal_number / 10 % 10),
                      static_cast<char>('0' + signal_number % 10), '\n', '\0'};
    write_text(signal_number < 10 ? number + 1 : number);
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

const bool installed = [] {
    void* warm[1];
    backtrace(warm, 1);  // loads the unwinder now: loading it inside the handler may allocate
    for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(s, report);
    return true;
}();

}  // namespace
#endif
