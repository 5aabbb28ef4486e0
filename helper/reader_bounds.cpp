#include "reader_bounds.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "base/instrumented.hpp"
#include "frame.hpp"

namespace trellick {
namespace {

// Written by a signal handler: changed only while the limits' signals are blocked. One line for
// time run out, one for memory: a refusal names the limit it met, and that limit's figure.
std::string& time_refusal_line() {
    static std::string line;
    return line;
}
std::string& memory_refusal_line() {
    static std::string line;
    return line;
}
std::size_t g_address_limit = 0;  // 0 while no address space is bounded
long g_page_bytes = 4096;
bool g_bounded = false;

constexpr int kLimitSignals[] = {SIGXCPU, SIGALRM};
constexpr int kCrashSignals[] = {SIGABRT, SIGSEGV, SIGBUS};

void block_limit_signals(int how) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kLimitSignals) sigaddset(&set, s);
    ::sigprocmask(how, &set, nullptr);
}

// Only async-signal-safe calls, and no memory taken: it also runs when memory has run out, and a
// signal may come in the middle of the allocator.
[[noreturn]] void write_refusal_and_end(const std::string& line) {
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

[[noreturn]] void refuse_for_memory() { write_refusal_and_end(memory_refusal_line()); }

void on_limit(int) { write_refusal_and_end(time_refusal_line()); }

// The address space the process holds now, read from /proc without taking memory.
std::size_t address_space_held() {
    int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[64];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    std::size_t pages = 0;
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) pages = pages * 10 + static_cast<std::size_t>(buf[i] - '0');
    return pages * static_cast<std::size_t>(g_page_bytes);
}

// The libraries a reader drives end the process when an allocation fails (poppler aborts, a
// C++ allocation throws where nothing catches): a process ended so while it holds more than half
// of the address space it may take has run out of memory, and that is answered as the refusal.
// Any other end is the crash it is.
void on_crash(int number) {
    if (g_address_limit > 0 && address_space_held() >= g_address_limit / 2) refuse_for_memory();
    ::raise(number);  // the handler was reset as it was entered
}

// The line may come in the middle of one being written piece by piece: it starts a line of its own.
std::string refusal_of(const std::string& text) {
    Json answer{{"error", text}, {"kind", harlum::kind_name(harlum::ErrorKind::too_large)}};
    return "\n" + answer.dump() + "\n";
}

// The sentences of a reading bounded by bound_reading: its own, for time and memory alike.
bool g_own_sentence = false;
// Else the figures the sentences name: a page's processor seconds, the document's, its address space.
double g_page_seconds = 0, g_document_seconds = 0;
double g_given_back = 0;  // processor seconds of own work given back to the document's allowance
std::size_t g_address_bytes = 0;

std::string whole(double seconds) { return std::to_string(std::lround(seconds)); }

// Set while the limits' signals are blocked; they are unblocked again by the caller.
void write_document_refusals() {
    if (g_own_sentence) return;
    // The whole document's allowance grows by the work given back to it, and a page's allowance is
    // part of it: the figures are those of the limits in force.
    time_refusal_line() = refusal_of("the document needs more work than " + whole(g_page_seconds) +
                                     " seconds of processor time a page, " +
                                     whole(std::max(g_document_seconds + g_given_back, g_page_seconds)) + " seconds in all, to read");
    // A limit the process was started under may be below a GiB.
    std::string memory = g_address_bytes >= std::size_t{1} << 30 ? std::to_string(g_address_bytes >> 30) + " GiB"
                                                                 : std::to_string(g_address_bytes >> 20) + " MiB";
    memory_refusal_line() = refusal_of("the document needs more memory than " + memory + " to read");
}

// The processor time the process has used so far, in seconds.
double processor_seconds() {
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

// Where the processor time of the current step and of the whole document end, counted as
// processor_seconds counts (already scaled for an instrumented build); while own work runs, the
// document's end does not apply.
double g_step_end = 0;
double g_document_end = HUGE_VAL;
int g_own_work = 0;

// The soft limit on processor time: the nearer of the two ends. The hard limit is left as it is
// (a process cannot raise it again); the clock and the core's wait stop a process whose handler
// cannot run.
void apply_processor_limit() {
    double end = g_own_work > 0 ? g_step_end : std::min(g_step_end, g_document_end);
    rlimit cpu{};
    ::getrlimit(RLIMIT_CPU, &cpu);
    auto soft = static_cast<rlim_t>(std::ceil(std::max(end, 0.0)));
    cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY ? soft : std::min(soft, cpu.rlim_max);
    ::setrlimit(RLIMIT_CPU, &cpu);
}

// A step of `seconds` from what the process has used so far, and as long again five times over on
// the clock. `page` is the allowance the refusal names.
void allow_seconds(double seconds, double page) {
    double scaled = seconds * harlum::kInstrumentedSlowdown;
    block_limit_signals(SIG_BLOCK);
    g_page_seconds = page;
    write_document_refusals();
    g_step_end = processor_seconds() + scaled;
    apply_processor_limit();
    itimerval wall{};
    wall.it_value.tv_sec = static_cast<time_t>(std::ceil(5 * scaled));
    ::setitimer(ITIMER_REAL, &wall, nullptr);
    if (g_bounded) block_limit_signals(SIG_UNBLOCK);
}

void start_bounds(double seconds, double page, std::size_t address_bytes) {
    g_page_bytes = ::sysconf(_SC_PAGESIZE);
    struct sigaction action {};
    action.sa_handler = on_limit;
    sigemptyset(&action.sa_mask);
    for (int s : kLimitSignals) ::sigaction(s, &action, nullptr);
    g_document_end = HUGE_VAL;
    limit_output(kReaderOutputBytes);
    std::set_new_handler([] { refuse_for_memory(); });
    if constexpr (!harlum::kInstrumented) {
        // A lower limit the process was started under stays: it cannot be raised again.
        rlimit as{};
        ::getrlimit(RLIMIT_AS, &as);
        if (as.rlim_max != RLIM_INFINITY) address_bytes = std::min<std::size_t>(address_bytes, as.rlim_max);
        as.rlim_cur = as.rlim_max = address_bytes;
        ::setrlimit(RLIMIT_AS, &as);
        g_address_limit = address_bytes;
        // The crash handler needs a stack of its own when the process's stack is what ran out.
        static char alternate[64 * 1024];
        stack_t stack{};
        stack.ss_sp = alternate;
        stack.ss_size = sizeof alternate;
        ::sigaltstack(&stack, nullptr);
        struct sigaction crash {};
        crash.sa_handler = on_crash;
        crash.sa_flags = SA_ONSTACK | SA_RESETHAND;
        sigemptyset(&crash.sa_mask);
        for (int s : kCrashSignals) ::sigaction(s, &crash, nullptr);
    }
    g_address_bytes = address_bytes;
    allow_seconds(seconds, page);
    g_bounded = true;
    block_limit_signals(SIG_UNBLOCK);
}

std::size_t file_bytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) : 0;
}

// The bytes of the files the command line names for reading: its operand, the lists of inputs
// (`--inputs`, comma-separated; `--inputs-file`, a file of names each ended by a NUL) and the
// other files it reads.
std::size_t input_bytes() {
    std::size_t total = 0;
    if (auto operand = positional_arg(1)) total += file_bytes(*operand);
    for (const auto& path : comma_list_option("--inputs", false)) total += file_bytes(path);
    if (auto list = option_value("--inputs-file")) {
        std::ifstream in(*list, std::ios::binary);
        for (std::string path; std::getline(in, path, '\0');)
            if (!path.empty()) total += file_bytes(path);
    }
    for (std::string_view option : {"--file", "--signature"})
        if (auto path = option_value(option)) total += file_bytes(*path);
    return total;
}

}  // namespace

void bound_reading(double seconds, std::size_t address_bytes, const std::string& refusal) {
    block_limit_signals(SIG_BLOCK);
    g_own_sentence = true;
    time_refusal_line() = memory_refusal_line() = refusal_of(refusal);
    start_bounds(seconds, seconds, address_bytes);
}

void start_reader_bounds() {
    std::size_t input = input_bytes();
    double mib = static_cast<double>(input) / (1 << 20);
    g_document_seconds = kDocumentSeconds + kSecondsPerMiB * mib;
    block_limit_signals(SIG_BLOCK);
    const double first_step = kSecondsPerStep + kSecondsPerMiB * mib;
    start_bounds(first_step, first_step, kReaderAddressBytes + input);
    g_document_end = processor_seconds() + g_document_seconds * harlum::kInstrumentedSlowdown;
    apply_processor_limit();
    on_progress(allow_more_work);
}

void allow_more_work() {
    if (g_bounded) allow_seconds(kSecondsPerStep, kSecondsPerStep);
}

double seconds_left() {
    if (!g_bounded) return HUGE_VAL;
    double end = g_own_work > 0 ? g_step_end : std::min(g_step_end, g_document_end);
    return std::max(end - processor_seconds(), 0.0);
}

void charge_child_work(double seconds) {
    if (!g_bounded || !(seconds > 0)) return;
    // Spent: the document's end comes that much sooner, which may be now.
    g_document_end -= seconds;
    apply_processor_limit();
}

double recognition_seconds(double pixels) { return kSecondsPerStep + kSecondsPerMegapixel * pixels / 1e6; }

OwnWork::OwnWork(double seconds) : started_(processor_seconds()) {
    if (!g_bounded) return;
    ++g_own_work;
    // The page's allowance grows to what this work may take; one it already has that is larger stays.
    if (seconds * harlum::kInstrumentedSlowdown > g_step_end - started_) allow_seconds(seconds, seconds);
    else apply_processor_limit();
}

OwnWork::~OwnWork() {
    if (!g_bounded) return;
    const double used = processor_seconds() - started_;
    g_document_end += used;
    block_limit_signals(SIG_BLOCK);
    g_given_back += used / harlum::kInstrumentedSlowdown;
    write_document_refusals();
    block_limit_signals(SIG_UNBLOCK);
    --g_own_work;
    apply_processor_limit();
}

void end_reader_bounds() {
    if (!g_bounded) return;
    block_limit_signals(SIG_BLOCK);
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
}

namespace {
// Each block carries its size in front, kept to the alignment malloc gives.
constexpr std::size_t kHeader = alignof(std::max_align_t);
}  // namespace

void* bounded_allocate(void* userdata, std::size_t size) {
    auto& memory = *static_cast<ParserMemory*>(userdata);
    if (size > memory.limit || memory.held + size > memory.limit) refuse_runaway();
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!block) refuse_runaway();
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

void refuse_runaway() { refuse_for_memory(); }

}  // namespace trellick
