/*
 * Starts a private X server, session bus, window manager and PulseAudio daemon as child processes,
 * and waits by polling until they answer. Each constructor puts the address of its server into the
 * environment before it runs the client programs, which get no address of their own. A start that
 * fails throws nothing: the constructor returns early and ready() stays false, so a test has to
 * ask. Two helpers at the end wait for application events and make silent audio.
 */
#include "support/desktop.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace harlum::test {

using namespace std::chrono_literals;

namespace {
// Sends SIGTERM first and SIGKILL only if the process outlasts the wait. Null is accepted, so
// parts that never started can be passed as they are.
void stop(const std::shared_ptr<Process>& p) {
    if (!p) return;
    p->kill(15);
    if (!p->wait(wait_limit(5s))) p->kill(9);
    p->wait(wait_limit(5s));
}

// The first line a program writes on standard output (without its end), or "" if it ends or
// says nothing in time.
std::string first_line(Process& p, std::chrono::seconds limit) {
    // Output may arrive in pieces, so they are gathered until a newline shows up. The 500 ms
    // slices let the loop look at the deadline even when the program says nothing.
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + wait_limit(limit);
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        auto ev = p.next_event(500ms);
        if (!ev) continue;
        if (ev->kind == ProcessEvent::Kind::Stdout) out += ev->data;
        if (ev->kind == ProcessEvent::Kind::Terminated) return "";
    }
    auto end = out.find('\n');
    // An unfinished line counts as nothing: "1" left over from a display number "12" must not be
    // taken for display 1.
    return end == std::string::npos ? "" : out.substr(0, end);
}
}  // namespace

VirtualDisplay::VirtualDisplay(bool window_manager) {
    // -displayfd 1: the server picks a free display and writes its number on standard output.
    auto spawned = Process::spawn({.argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                                   .capture_stderr = false});
    if (!spawned) return;
    server_ = *spawned;
    auto number = first_line(*server_, 15s);
    if (number.empty()) return;
    // From here ready() is true, whatever becomes of the bus and the window manager. A written
    // "99" becomes ":99".
    display_ = ":" + number;
    env_.set("DISPLAY", display_);
    // Toolkits that prefer Wayland would otherwise open their windows on the real desktop.
    env_.unset("WAYLAND_DISPLAY");
    start_session_bus();
    if (!window_manager) return;
    // Without key bindings: openbox's own would hold Alt+Space and other shortcuts.
    write_text(config_.path() / "rc.xml",
               "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">"
               "<focus><focusNew>yes</focusNew></focus><keyboard></keyboard></openbox_config>\n");
    auto wm = Process::spawn({.argv = {"openbox", "--sm-disable", "--config-file", (config_.path() / "rc.xml").string()},
                              .capture_stdout = false,
                              .capture_stderr = false});
    if (wm) wm_ = *wm;
    // The window manager is up once it owns its selection; a short wait is enough for focus.
    for (auto i = wait_limit(5s) / 100ms; i > 0; --i) {
        auto r = run_program({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 5s);
        // xprop also exits with 0 when the property is absent, so the text has to be checked as
        // well.
        if (r.exit_code == 0 && r.out.find("window id") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
}

// Without a bus of its own, the first GLib program on this display autolaunches one that outlives
// the test (with an accessibility bus beside it), and each holds an inotify instance of the few a
// user may have.
void VirtualDisplay::start_session_bus() {
    // Keeps GTK programs from loading the accessibility bridge. Below, --nofork keeps the daemon
    // as our own child, so that stop() reaches it.
    env_.set("NO_AT_BRIDGE", "1");
    auto spawned = Process::spawn({.argv = {"dbus-daemon", "--session", "--nofork", "--print-address=1"}, .capture_stderr = false});
    if (!spawned) return;
    bus_ = *spawned;
    if (auto address = first_line(*bus_, 10s); !address.empty()) env_.set("DBUS_SESSION_BUS_ADDRESS", address);
}

VirtualDisplay::~VirtualDisplay() {
    // The window manager is a client of the X server, so it goes first.
    stop(wm_);
    stop(server_);
    stop(bus_);
}

PrivatePulse::PrivatePulse(const std::string& format, bool separate_mic) {
    auto dir = dir_.path();
    std::filesystem::create_directories(dir / "home");
    ProcessOptions options;
    // With -n no default script is read, so only the modules given here exist. They load in order:
    // a sink must precede the remap source that names its monitor.
    options.argv = {"pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disable-shm=yes", "--use-pid-file=no",
                    "-L", "module-native-protocol-unix socket=" + (dir / "native").string() + " auth-anonymous=1",
                    "-L", std::string("module-null-sink sink_name=") + kSink + " format=" + format};
    if (separate_mic) options.argv.insert(options.argv.end(), {"-L", std::string("module-null-sink sink_name=") + kMicSink + " format=" + format});
    options.argv.insert(options.argv.end(),
                        {"-L", std::string("module-remap-source source_name=harlum_mic master=") + (separate_mic ? kMicSink : kSink) + ".monitor",
                         "--log-target=stderr"});
    options.env_set = {{"XDG_RUNTIME_DIR", dir.string()}, {"HOME", (dir / "home").string()}};
    options.capture_stdout = false;
    options.capture_stderr = false;
    auto spawned = Process::spawn(options);
    if (!spawned) return;
    process_ = *spawned;
    env_.set("PULSE_SERVER", server());
    for (auto i = wait_limit(10s) / 100ms; i > 0 && !ready_; --i) {
        std::this_thread::sleep_for(100ms);
        if (!std::filesystem::exists(dir / "native")) continue;
        // The socket file can exist before the daemon answers, so both commands must succeed in
        // one round; otherwise the next round tries again.
        ready_ = run_program({"pactl", "set-default-source", "harlum_mic"}, 5s).exit_code == 0 &&
                 run_program({"pactl", "set-default-sink", kSink}, 5s).exit_code == 0;
    }
}

PrivatePulse::~PrivatePulse() { stop(); }

void PrivatePulse::stop() {
    harlum::test::stop(process_);
    // Makes a second call, such as the destructor's after a test's own, do nothing.
    process_.reset();
}

bool PrivatePulse::play(const std::filesystem::path& wav) {
    return run_program({"paplay", "--device", kSink, wav.string()}, 60s).exit_code == 0;
}

bool PrivatePulse::play_into_mic(const std::filesystem::path& wav) {
    return run_program({"paplay", "--device", kMicSink, wav.string()}, 60s).exit_code == 0;
}

std::string wait_any_event(TestApp& app, const std::vector<std::string>& names, std::chrono::milliseconds timeout) {
    std::string found;
    app.shell().run_until(
        [&] {
            for (const auto& e : app.events())
                for (const auto& n : names)
                    if (e.name == n) found = n;
            return !found.empty();
        },
        std::chrono::steady_clock::now() + wait_limit(timeout));
    return found;
}

std::filesystem::path silence_wav(const std::filesystem::path& dir, const std::string& name, double seconds) {
    auto out = dir / (name + ".wav");
    // The null input -n has no end of its own; trim sets the length.
    auto r = run_program({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", out.string(), "trim", "0", std::to_string(seconds)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return out;
}

}  // namespace harlum::test
