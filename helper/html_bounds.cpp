#include "html_bounds.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/instrumented.hpp"
#include "frame.hpp"

namespace trellick {
namespace {

// Written by a signal handler: made before any signal can come, and never changed after.
std::string& refusal_line() {
    static std::string line = [] {
        Json answer{{"error", "the page is too complex to read"}, {"kind", harlum::kind_name(harlum::ErrorKind::too_large)}};
        return answer.dump() + "\n";
    }();
    return line;
}

// Only async-signal-safe calls, and no memory taken: it also runs when memory has run out, and a
// signal may come in the middle of the allocator.
[[noreturn]] void write_refusal_and_end() {
    const std::string& line = refusal_line();
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ::_exit(kExitFailure);
}

void on_limit(int) { write_refusal_and_end(); }

// Each block carries its size in front, kept to the alignment malloc gives.
constexpr std::size_t kHeader = alignof(std::max_align_t);

}  // namespace

void start_html_bounds(double seconds, std::size_t parser_bytes) {
    (void)refusal_line();
    struct sigaction action {};
    action.sa_handler = on_limit;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXCPU, &action, nullptr);
    ::sigaction(SIGALRM, &action, nullptr);
    auto whole = static_cast<rlim_t>(std::ceil(seconds * harlum::kInstrumentedSlowdown));
    // Past the soft limit comes SIGXCPU and the refusal; the hard one kills should that not end it.
    rlimit cpu{whole, whole + 5};
    ::setrlimit(RLIMIT_CPU, &cpu);
    itimerval wall{};
    wall.it_value.tv_sec = static_cast<time_t>(5 * whole);
    ::setitimer(ITIMER_REAL, &wall, nullptr);
    // A sanitizer reserves terabytes of address space for its shadow memory: under one, the
    // parser's own count and the clocks remain.
    if constexpr (!harlum::kInstrumented) {
        rlim_t space = static_cast<rlim_t>(parser_bytes) + (rlim_t{1} << 30);
        rlimit as{space, space};
        ::setrlimit(RLIMIT_AS, &as);
    }
}

void end_html_bounds() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGXCPU);
    sigaddset(&set, SIGALRM);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
}

void* bounded_allocate(void* userdata, std::size_t size) {
    auto& memory = *static_cast<ParserMemory*>(userdata);
    if (size > memory.limit || memory.held + size > memory.limit) refuse_too_complex();
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) refuse_too_complex();
    std::memcpy(block, &size, sizeof size);
    memory.held += size;
    return block + kHeader;
}

void bounded_free(void* userdata, void* ptr) {
    if (!ptr) return;
    auto& memory = *static_cast<ParserMemory*>(userdata);
    auto* block = static_cast<unsigned char*>(ptr) - kHeader;
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    memory.held -= size;
    std::free(block);
}

void refuse_too_complex() { write_refusal_and_end(); }

}  // namespace trellick
