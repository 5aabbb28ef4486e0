#include "drawn_apart.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/instrumented.hpp"
#include "reader_bounds.hpp"

namespace trellick::pdf {
namespace {

// What the child leaves at the start of the memory both share; its picture's rows follow.
struct Handover {
    int state;  // 0 while drawing (or ended without a word), 1 drawn, 2 failed with `message`
    int width, height;
    double scale;
    int kind;
    char message[480];
};

constexpr std::size_t kPixelsAt = (sizeof(Handover) + 63) / 64 * 64;

// The child: the page drawn, its picture or its failure left in `shared`, and an end that runs
// nothing of the parent's (no handlers at exit, no buffers flushed twice).
[[noreturn]] void draw_in_child(const std::function<Result<DrawnPage>()>& draw, double seconds, void* shared,
                                std::size_t most_bytes) {
    // A reading killed while its page is drawn takes the drawing with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A limit met in here ends the child alone: nothing it says is the reading's answer.
    if (int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) ::dup2(null, STDOUT_FILENO);
    ::signal(SIGXCPU, SIG_DFL);
    ::signal(SIGALRM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A child ended by its limit leaves no core: its picture can be gigabytes.
    rlimit core{};
    ::setrlimit(RLIMIT_CORE, &core);
    if (std::isfinite(seconds)) {
        rlimit cpu{};
        ::getrlimit(RLIMIT_CPU, &cpu);
        auto soft = static_cast<rlim_t>(std::max(1.0, std::ceil(seconds)));
        if (cpu.rlim_max != RLIM_INFINITY) soft = std::min(soft, cpu.rlim_max);
        cpu.rlim_cur = soft;
        // A child that outlasts its warning is ended outright a second later.
        if (cpu.rlim_max == RLIM_INFINITY || cpu.rlim_max > soft + 1) cpu.rlim_max = soft + 1;
        ::setrlimit(RLIMIT_CPU, &cpu);
    }
    auto* handover = static_cast<Handover*>(shared);
    auto drawn = draw();
    if (!drawn) {
        handover->kind = static_cast<int>(drawn.error().kind);
        std::snprintf(handover->message, sizeof handover->message, "%s", drawn.error().message.c_str());
        handover->state = 2;
        ::_exit(0);
    }
    cairo_surface_t* picture = drawn->picture.get();
    const int w = cairo_image_surface_get_width(picture), h = cairo_image_surface_get_height(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    if (w <= 0 || h <= 0 || row * static_cast<std::size_t>(h) > most_bytes) {
        handover->kind = static_cast<int>(harlum::ErrorKind::too_large);
        std::snprintf(handover->message, sizeof handover->message, "%s", "that page picture would be too large");
        handover->state = 2;
        ::_exit(0);
    }
    const unsigned char* from = cairo_image_surface_get_data(picture);
    auto* to = static_cast<unsigned char*>(shared) + kPixelsAt;
    for (int y = 0; y < h; ++y) std::memcpy(to + row * static_cast<std::size_t>(y), from + static_cast<std::size_t>(stride) * y, row);
    handover->width = w, handover->height = h, handover->scale = drawn->scale;
    handover->state = 1;
    ::_exit(0);
}

// Milliseconds the reading's own clock has left before it refuses the whole document, or -1.
long clock_left_ms() {
    itimerval left{};
    if (::getitimer(ITIMER_REAL, &left) != 0 || (left.it_value.tv_sec == 0 && left.it_value.tv_usec == 0)) return -1;
    return static_cast<long>(left.it_value.tv_sec) * 1000 + left.it_value.tv_usec / 1000;
}

// Waits for the child to end, until `ms` have passed; ends it then. Its processor seconds.
double reap(pid_t child, long ms) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (pidfd >= 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            long wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            pollfd ready{pidfd, POLLIN, 0};
            int n = wait > 0 ? ::poll(&ready, 1, static_cast<int>(std::min<long>(wait, 1 << 30))) : 0;
            if (n > 0 || (n < 0 && errno != EINTR)) break;
            if (n == 0) {
                ::kill(child, SIGKILL);
                break;
            }
        }
        ::close(pidfd);
    }
    int status = 0;
    rusage used{};
    while (::wait4(child, &status, 0, &used) < 0 && errno == EINTR) {
    }
    return static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
}

struct Unmap {
    std::size_t bytes;
    void operator()(void* p) const { ::munmap(p, bytes); }
};

}  // namespace

Result<DrawnPage> draw_apart(const std::function<Result<DrawnPage>()>& draw, double most_pixels) {
    const double seconds = seconds_left();
    const std::size_t most_bytes = static_cast<std::size_t>(std::max(most_pixels, 1.0)) * 4;
    const std::size_t bytes = kPixelsAt + most_bytes;
    // Only what the child writes is ever given memory.
    void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) return harlum::fail(harlum::ErrorKind::too_large, "the page needs more memory than there is to draw");
    std::unique_ptr<void, Unmap> shared(map, Unmap{bytes});
    auto* handover = static_cast<Handover*>(map);
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) return harlum::fail("the page could not be drawn");
    if (child == 0) draw_in_child(draw, seconds, map, most_bytes);
    // The child's processor time on the clock, five times over for a busy machine; never past the
    // reading's own clock, which would refuse the whole document rather than this page.
    long ms = std::isfinite(seconds) ? static_cast<long>(std::ceil(5 * (seconds + 1) * 1000)) : -1;
    if (long left = clock_left_ms(); left >= 0) ms = ms < 0 ? left * 9 / 10 : std::min(ms, left * 9 / 10);
    if (ms < 0) ms = 1L << 30;
    charge_child_work(reap(child, ms));
    if (handover->state == 2)
        return std::unexpected(harlum::Error{handover->message, static_cast<harlum::ErrorKind>(handover->kind), {}});
    if (handover->state != 1) {
        // Ended by its limits, or by a failure of the drawing itself (memory run out): either way
        // this page cannot be drawn within what a page may take.
        if (!std::isfinite(seconds)) return harlum::fail(harlum::ErrorKind::too_large, "the page could not be drawn");
        return harlum::fail(harlum::ErrorKind::too_large,
                            "the page needs more work than " + std::to_string(std::max(1L, std::lround(seconds / harlum::kInstrumentedSlowdown))) +
                                " seconds of processor time to draw");
    }
    Surface picture(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, handover->width, handover->height));
    if (cairo_surface_status(picture.get()) != CAIRO_STATUS_SUCCESS) return harlum::fail("render failed");
    const std::size_t row = static_cast<std::size_t>(handover->width) * 4;
    const int stride = cairo_image_surface_get_stride(picture.get());
    unsigned char* to = cairo_image_surface_get_data(picture.get());
    const auto* from = static_cast<const unsigned char*>(map) + kPixelsAt;
    for (int y = 0; y < handover->height; ++y)
        std::memcpy(to + static_cast<std::size_t>(stride) * y, from + row * static_cast<std::size_t>(y), row);
    cairo_surface_mark_dirty(picture.get());
    return DrawnPage{std::move(picture), handover->scale};
}

}  // namespace trellick::pdf
