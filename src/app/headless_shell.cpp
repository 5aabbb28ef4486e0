/*
 * Stands in for a desktop with a job queue, a set of window labels and an event callback, which
 * share one mutex. Other threads post jobs, and the thread inside the run loop takes them out one
 * by one. Jobs, the stop condition and the callback are called with the mutex released, since they
 * may call back into the shell and the mutex is not recursive.
 */
#include "app/headless_shell.hpp"

#include "base/process.hpp"

namespace harlum {

// The constructing thread counts as the main thread until a run loop claims that role, and "main"
// is open from the start.
HeadlessShell::HeadlessShell() : main_thread_(std::this_thread::get_id()) { windows_.insert("main"); }

void HeadlessShell::set_event_sink(EventSink sink) {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

// Queued jobs go first: `until` and the deadline are looked at only when the queue is empty, so a
// job that keeps posting new ones holds off both.
void HeadlessShell::run_until(const std::function<bool()>& until, std::chrono::steady_clock::time_point deadline) {
    {
        std::lock_guard lock(mutex_);
        main_thread_ = std::this_thread::get_id();
    }
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            if (queue_.empty()) {
                lock.unlock();
                // Called unlocked because it may lock the mutex itself, as the condition passed by
                // run() does through quit_requested().
                if (until()) return;
                lock.lock();
                if (std::chrono::steady_clock::now() >= deadline) return;
                // A job posted while the lock was released has already sent its notification, and
                // `until` may turn true without one. The 20 ms limit bounds the delay in both
                // cases.
                cv_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
                continue;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

void HeadlessShell::run(std::chrono::steady_clock::time_point deadline) {
    run_until([this] { return quit_requested(); }, deadline);
}

bool HeadlessShell::quit_requested() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

void HeadlessShell::post_to_main(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    cv_.notify_all();
}

void HeadlessShell::run_pending_main_work() {
    if (!on_main_thread()) return;
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(mutex_);
        // The swap takes only what is queued now; work posted by these jobs waits for a later
        // turn, so this call cannot loop on it.
        jobs.swap(queue_);
    }
    for (auto& job : jobs) job();
}

bool HeadlessShell::on_main_thread() const {
    std::lock_guard lock(mutex_);
    return std::this_thread::get_id() == main_thread_;
}

void HeadlessShell::emit_all(std::string_view name, const std::string& payload_json) {
    EventSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = sink_;
    }
    // "*" stands for every window. The sink was copied under the lock, so replacing it meanwhile
    // does not disturb this call.
    if (sink) sink("*", name, payload_json);
}

void HeadlessShell::emit_to(std::string_view label, std::string_view name, const std::string& payload_json) {
    EventSink sink;
    {
        std::lock_guard lock(mutex_);
        // An event for a window that is not open is dropped without an error.
        if (!windows_.contains(label)) return;
        sink = sink_;
    }
    if (sink) sink(label, name, payload_json);
}

bool HeadlessShell::window_exists(std::string_view label) {
    std::lock_guard lock(mutex_);
    return windows_.contains(label);
}

Result<void> HeadlessShell::open_window(const WindowSpec& spec) {
    std::lock_guard lock(mutex_);
    windows_.insert(spec.label);
    return {};
}

Result<void> HeadlessShell::show_window(std::string_view label) {
    if (!window_exists(label)) return fail("no window labelled " + std::string(label));
    return {};
}

// Visibility is not recorded, so hiding, like showing, only checks that the window exists.
Result<void> HeadlessShell::hide_window(std::string_view label) { return show_window(label); }

Result<void> HeadlessShell::close_window(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (windows_.erase(std::string(label)) == 0) return fail("no window labelled " + std::string(label));
    return {};
}

Result<std::string> HeadlessShell::clipboard_read_text() { return fail("the clipboard is not available without a display"); }
Result<void> HeadlessShell::clipboard_write_text(const std::string&) { return fail("the clipboard is not available without a display"); }
Result<void> HeadlessShell::send_key_combo(std::string_view) { return fail("keystrokes cannot be sent without a display"); }
Result<void> HeadlessShell::primary_write_text(const std::string&) { return fail("the clipboard is not available without a display"); }
Result<void> HeadlessShell::notify(const std::string&, const std::string&) { return fail("notifications are not available without a display"); }

Result<void> HeadlessShell::open_with_default(const std::string& path_or_url) {
    // Blocks the caller while xdg-open runs, with a limit of ten seconds.
    auto out = Process::run({.argv = {"xdg-open", path_or_url}}, std::chrono::seconds(10));
    if (!out) return fail("could not open " + path_or_url + ": " + out.error().message);
    if (out->exit_code != 0) return fail("could not open " + path_or_url);
    return {};
}

Result<void> HeadlessShell::reveal_in_file_manager(const std::filesystem::path& path) {
    // Opens the containing folder without selecting the file: /a/b.txt opens /a.
    return open_with_default(path.parent_path().string());
}

void HeadlessShell::set_menu_item_text(std::string_view, const std::string&) {}
void HeadlessShell::set_recording_status(const std::optional<std::string>&) {}

// Ends run() only once the queue is empty, so jobs already posted still run. The flag is not
// reset, and a later run() returns as soon as its queue is drained.
void HeadlessShell::quit() {
    std::lock_guard lock(mutex_);
    quit_ = true;
    cv_.notify_all();
}

void HeadlessShell::relaunch() { quit(); }

}  // namespace harlum
