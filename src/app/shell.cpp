/*
 * Supplies the blocking hand-over to the main thread and the answers a shell gives when it has no
 * display or menu bar.
 */
#include "app/shell.hpp"

#include <future>

namespace harlum {

void Shell::run_on_main(const std::function<void()>& fn) {
    // Posting from the main thread and then waiting would deadlock, because the loop could not
    // reach the posted work.
    if (on_main_thread()) {
        fn();
        return;
    }
    std::promise<void> done;
    post_to_main([&] {
        fn();
        done.set_value();
    });
    done.get_future().wait();
}

Result<void> Shell::create_tray(const std::vector<TrayItem>&, std::function<void(const std::string&)>) { return {}; }

bool Shell::can_send_keys() { return false; }

std::optional<MonitorGeometry> Shell::primary_monitor() { return std::nullopt; }

Result<FocusTarget> Shell::focused_window() { return fail("the focused window cannot be read without a display"); }

Result<void> Shell::focus_window(unsigned long) { return fail("windows cannot be focused without a display"); }

}  // namespace harlum
