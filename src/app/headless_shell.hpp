#pragma once
// A shell without a display, for tests and harlum-call. The calling thread runs the main loop;
// events go to a callback; windows are bookkeeping only, so "palette-text" reaches a callback
// only while a "palette" window is open. Desktop services that need a display say so.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "app/shell.hpp"

namespace harlum {

class HeadlessShell : public Shell {
public:
    using EventSink = std::function<void(std::string_view window, std::string_view name, const std::string& payload)>;

    HeadlessShell();
    void set_event_sink(EventSink sink);

    // Runs posted work on this thread until `until` returns true or the deadline passes.
    // The thread that calls it becomes the main thread.
    void run_until(const std::function<bool()>& until, std::chrono::steady_clock::time_point deadline);
    // Runs posted work until quit() or the deadline.
    void run(std::chrono::steady_clock::time_point deadline);
    bool quit_requested() const;

    void post_to_main(std::function<void()> fn) override;
    bool on_main_thread() const override;
    void run_pending_main_work() override;
    void emit_all(std::string_view name, const std::string& payload_json) override;
    void emit_to(std::string_view label, std::string_view name, const std::string& payload_json) override;
    bool window_exists(std::string_view label) override;
    Result<void> open_window(const WindowSpec& spec) override;
    Result<void> show_window(std::string_view label) override;
    Result<void> hide_window(std::string_view label) override;
    Result<void> close_window(std::string_view label) override;
    Result<std::string> clipboard_read_text() override;
    Result<void> clipboard_write_text(const std::string& text) override;
    Result<void> send_key_combo(std::string_view combo) override;
    Result<void> primary_write_text(const std::string& text) override;
    Result<void> notify(const std::string& title, const std::string& body) override;
    Result<void> open_with_default(const std::string& path_or_url) override;
    Result<void> reveal_in_file_manager(const std::filesystem::path& path) override;
    void set_menu_item_text(std::string_view item_id, const std::string& text) override;
    void set_recording_status(const std::optional<std::string>& text) override;
    void quit() override;
    void relaunch() override;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    std::set<std::string, std::less<>> windows_;
    EventSink sink_;
    std::thread::id main_thread_;
    bool quit_ = false;
};

}  // namespace harlum
