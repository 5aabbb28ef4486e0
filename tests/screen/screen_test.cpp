// Screen pictures: captures driven with xdotool under Xvfb and openbox over a window with known
// pixels, text recognition through the real trellick, and vision questions against the chat
// fixture server (a stand-in for llama-server) and the real llama-server without a projector.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/tray.hpp"
#include "base/temp_files.hpp"
#include "documents/photo/picture.hpp"
#include "screen/screen.hpp"
#include "support/chat_fixture.hpp"
#include "support/desktop.hpp"
#include "support/components.hpp"
#include "support/support.hpp"

namespace harlum::test {
namespace {

using namespace std::chrono_literals;

// White window at 100,100 (400×200): black text at y 40..80, a red block at 20..140 × 100..180.
constexpr const char* kWindow = R"(
import gi, sys
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
def draw(area, cr):
    cr.set_source_rgb(1, 1, 1); cr.paint()
    cr.set_source_rgb(0, 0, 0); cr.select_font_face("DejaVu Sans"); cr.set_font_size(30)
    cr.move_to(20, 70); cr.show_text("HELLO SCREEN 42")
    cr.set_source_rgb(1, 0, 0); cr.rectangle(20, 100, 120, 80); cr.fill()
w = Gtk.Window(title="screen fixture")
w.set_decorated(False)
w.set_default_size(400, 200)
w.move(100, 100)
a = Gtk.DrawingArea(); a.connect("draw", draw); w.add(a)
w.show_all()
Gtk.main()
)";

// Presses at one corner, moves by way of the middle and releases at the other corner, so the
// picker sees movement while the button is held. The pause after each of the five steps gives it
// time to react, which makes a drag last at least 1.25 seconds.
void drag(int x0, int y0, int x1, int y1) {
    auto step = [](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        run_program(args, 10s);
        std::this_thread::sleep_for(250ms);
    };
    step({"mousemove", std::to_string(x0), std::to_string(y0)});
    step({"mousedown", "1"});
    step({"mousemove", std::to_string((x0 + x1) / 2), std::to_string((y0 + y1) / 2)});
    step({"mousemove", std::to_string(x1), std::to_string(y1)});
    step({"mouseup", "1"});
}

// Runs a gesture on another thread once the selection tool has had time to grab the pointer, and
// again every few seconds until the object goes: on a busy machine the tool may take longer to
// start than the first try waited.
class Gesture {
public:
    // The object has to live around the blocking call it serves, which is why the tests put both
    // in a block of their own.
    explicit Gesture(std::function<void()> gesture)
        : thread_([this, gesture] {
              std::this_thread::sleep_for(1500ms);
              while (!done_) {
                  gesture();
                  // Waits about 4 seconds in slices of 100 ms, so that the end of the object is
                  // noticed soon.
                  for (int i = 0; i < 40 && !done_; ++i) std::this_thread::sleep_for(100ms);
              }
          }) {}
    // A gesture that is under way is finished before the join returns, so no mouse button or key
    // stays pressed.
    ~Gesture() {
        done_ = true;
        thread_.join();
    }

private:
    // Declared before the thread, because members are initialised in this order and the thread
    // reads the flag.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Puts one window with known pixels at a known place on a virtual display for each test. The
// display is declared before the app, so it is there when the app is made and goes only after it.
class ScreenCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!display.ready()) HARLUM_SKIP_WITHOUT_COMPONENT("Xvfb could not be started");
        write_text(dir / "window.py", kWindow);
        auto spawned = Process::spawn({.argv = {"/usr/bin/python3", (dir / "window.py").string()},
                                       .capture_stdout = false, .capture_stderr = false});
        ASSERT_TRUE(spawned.has_value());
        window = *spawned;
        // xdotool exits with 0 once a visible window has the title. After 100 tries, at least 10
        // seconds, the setup goes on without it and the tests fail on their own checks.
        for (int i = 0; i < 100; ++i) {
            if (run_program({"xdotool", "search", "--onlyvisible", "--name", "screen fixture"}, 5s).exit_code == 0) break;
            std::this_thread::sleep_for(100ms);
        }
        // The window manager places new windows by its own rules: put it where the pixels are expected.
        run_program({"xdotool", "search", "--onlyvisible", "--name", "screen fixture", "windowmove", "--sync", "100", "100"}, 10s);
        std::this_thread::sleep_for(700ms);  // drawn
    }
    void TearDown() override {
        // TearDown also runs after a skipped setup, and then there is no window to end.
        if (window) window->kill();
    }
    TempHome home;
    VirtualDisplay display{true};
    TempDir dir;
    std::shared_ptr<Process> window;
    TestApp t;
};

TEST_F(ScreenCapture, DragCapturesTheAreaAndItsTextIsRecognised) {
    // A placeholder, since the result must exist before the inner block and be read after it.
    Result<Json> captured = fail("not run");
    {
        Gesture gesture([] { drag(110, 110, 490, 300); });
        captured = t.call("screen_capture");
    }
    ASSERT_TRUE(captured) << captured.error().message;
    fs::path png = captured->get<std::string>();
    auto picture = photo::load_rgb(png);
    ASSERT_TRUE(picture) << picture.error().message;
    // The drag spans 490 - 110 = 380 by 300 - 110 = 190 pixels; a few pixels either way are
    // allowed for the picker's edges.
    EXPECT_NEAR(picture->width, 380, 3);
    EXPECT_NEAR(picture->height, 190, 3);
    auto rgb = [&](uint32_t x, uint32_t y) {
        return std::array<int, 3>{picture->at(x, y, 0), picture->at(x, y, 1), picture->at(x, y, 2)};
    };
    // The capture starts 10 pixels inside the window on both axes, so 70,130 in the picture is
    // 80,140 in the window, within the red block of 20..140 by 100..180.
    EXPECT_EQ(rgb(70, 130), (std::array<int, 3>{255, 0, 0}));      // inside the red block
    // This is 310,160 in the window: right of the red block and below the text.
    EXPECT_EQ(rgb(300, 150), (std::array<int, 3>{255, 255, 255}));  // the white window

    auto answer = t.call("screen_ask", Json{{"requestId", "q1"}, {"model", "apple-ocr"}, {"image", png.string()}, {"prompt", "?"}});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_NE(answer->get<std::string>().find("HELLO SCREEN 42"), std::string::npos) << *answer;
    auto token = t.wait_event("chat-token", 5s);
    auto done = t.wait_event("chat-done", 5s);
    ASSERT_TRUE(token && done);
    // Recognised text arrives in one piece, so the only token already equals the whole answer.
    EXPECT_EQ(token->payload, (Json{{"id", "q1"}, {"delta", *answer}}));
    EXPECT_EQ(done->payload, (Json{{"id", "q1"}, {"text", *answer}}));
}

TEST_F(ScreenCapture, EscapeCancelsAndAWaylandSessionIsRefused) {
    // Held for a moment: the selection tool polls the keyboard and can miss a quick tap.
    Result<Json> cancelled = fail("not run");
    {
        Gesture gesture([] {
            run_program({"xdotool", "keydown", "Escape"}, 10s);
            std::this_thread::sleep_for(300ms);
            run_program({"xdotool", "keyup", "Escape"}, 10s);
        });
        cancelled = t.call("screen_capture");
    }
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message, "capture cancelled");
    EXPECT_TRUE(cancelled.error().is(ErrorKind::cancelled));
    auto scratch = scratch_dir();
    ASSERT_TRUE(scratch);
    // The folder is searched by the start of the name, since the name of an abandoned picture is
    // not known here.
    for (const auto& entry : fs::directory_iterator(*scratch))
        EXPECT_FALSE(entry.path().filename().string().starts_with("screen-")) << "a cancelled capture leaves no file";

    ScopedEnv env;
    // The virtual display is still running, so the refusal depends on the session type alone.
    env.set("XDG_SESSION_TYPE", "wayland");
    auto refused = t.call("screen_capture");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Screen capture needs an X11 session.");
}

TEST_F(ScreenCapture, APickerThatFailsSaysWhyRatherThanPassingForACancel) {
    // A picker already on screen holds the pointer, so a second one cannot grab it and fails.
    auto scratch = scratch_dir();
    ASSERT_TRUE(scratch);
    ProcessOptions holder;
    holder.argv = {"maim", "--select", "--format", "png", (*scratch / "held.png").string()};
    auto first = Process::spawn(holder);
    ASSERT_TRUE(first) << first.error().message;
    // The first picker must hold the pointer before the second one tries, or the two would change
    // roles.
    std::this_thread::sleep_for(1500ms);
    auto failed = t.call("screen_capture");
    (*first)->kill();
    (*first)->wait(10s);
    // The checks come after the first picker has been ended, so a failing one does not leave it on
    // the screen.
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().is(ErrorKind::cancelled)) << failed.error().message;
    EXPECT_TRUE(failed.error().message.starts_with("The screen could not be captured: ")) << failed.error().message;
    // The picker's own complaint has to be part of the message, not only the fixed words in front
    // of it.
    EXPECT_NE(failed.error().message.find("grab"), std::string::npos) << failed.error().message;
}

TEST_F(ScreenCapture, TheMenuItemAnnouncesThePictureAndAnEmptyGrabFindsNoText) {
    std::optional<RecordedEvent> announced;
    {
        // In window coordinates this is 160..390 by 95..195, right of the red block and below the
        // text, so the area is plain white.
        Gesture gesture([] { drag(260, 195, 490, 295); });
        handle_tray_menu(t.app(), "screen");
        // The menu call returns nothing, so the event is the only sign of success. It is awaited
        // inside the block because the drags stop where the block ends.
        announced = t.wait_event("screen-captured", 30s);
    }
    ASSERT_TRUE(announced);
    fs::path png = announced->payload["path"].get<std::string>();
    EXPECT_TRUE(fs::file_size(png) > 0);

    // Text recognition of a white area: empty, and both events still come.
    auto empty = t.call("screen_ask", Json{{"requestId", "q2"}, {"model", "apple-ocr"}, {"image", png.string()}, {"prompt", ""}});
    ASSERT_TRUE(empty) << empty.error().message;
    // Asking about a picture without text succeeds with an empty answer, while grabbing text from
    // the same area below is an error.
    EXPECT_EQ(*empty, "");
    auto token = t.wait_event("chat-token", 5s);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->payload, (Json{{"id", "q2"}, {"delta", ""}}));

    Result<Json> grabbed = fail("not run");
    {
        Gesture gesture([] { drag(260, 195, 490, 295); });
        grabbed = t.call("screen_grab_text");
    }
    ASSERT_FALSE(grabbed);
    EXPECT_EQ(grabbed.error().message, "No text was found in that area.");
}

// Collects 6 bits for each character and puts out a byte whenever 8 are there. For "TQ==", T is 19
// and Q is 16, so acc is 19 * 64 + 16 = 1232 with 12 bits; shifted right by 4 that is 77, the
// letter M. The 4 bits left over are dropped.
std::string base64_decode(std::string_view in) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::string out;
    int bits = 0, acc = 0;
    for (char c : in) {
        int v = value(c);
        // Skips the padding and anything else outside the alphabet.
        if (v < 0) continue;
        // Used bits are never cleared. They run off the top, which C++20 defines for signed
        // shifts, and the mask below takes only the newest whole byte.
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

TEST(ScreenVision, PicturesAreShrunkOnlyWhenLargeAndSentWithTheirMediaType) {
    TempHome home;
    TempDir dir;
    ChatFixtureServer server;
    TestApp t;
    const std::string model = "model.qwen35-0.8b";
    // From here on, questions to this model are answered by the fixture server, which also keeps
    // the request bodies.
    use_fixture_server(t.app(), model, server.port());
    ASSERT_EQ(run_program({"convert", "-size", "3000x1000", "xc:blue", (dir / "wide.png").string()}).exit_code, 0);
    ASSERT_EQ(run_program({"convert", "-size", "200x100", "xc:green", (dir / "small.png").string()}).exit_code, 0);
    write_text(dir / "broken.jpg", "not a picture");
    write_text(dir / "broken.heic", "not a picture either");

    struct Case {
        std::string file;
        std::string media_type;
        int width, height;  // of the picture sent; 0 for the unchanged bytes of an unreadable one
    };
    // The long side is limited to 1568: 3000 by 1000 becomes 1568 by 1000 * 1568 / 3000 = 522.7,
    // rounded to 523. The small picture keeps its size. Pictures that cannot be read are sent as
    // they are, and the heic one is then labelled as PNG.
    const std::vector<Case> cases = {
        {"wide.png", "image/png", 1568, 523},
        {"small.png", "image/png", 200, 100},
        {"broken.jpg", "image/jpeg", 0, 0},
        {"broken.heic", "image/png", 0, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.file);
        // The reply must be queued before the question, because the call blocks until the answer
        // is complete. It comes in two pieces, which have to be joined.
        server.push(sse_answer({"A blue ", "picture."}));
        auto answer = t.call("screen_ask", Json{{"requestId", "v" + std::to_string(i)}, {"model", model},
                                                {"image", (dir / c.file).string()}, {"prompt", "What is this?"}});
        ASSERT_TRUE(answer) << answer.error().message;
        EXPECT_EQ(*answer, "A blue picture.");
        // Each round asks one question, so the newest body is the one for this case.
        auto body = server.bodies().back();
        EXPECT_FLOAT_EQ(body["temperature"].get<float>(), 0.2f);
        const auto& messages = body["messages"];
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0]["content"],
                  "You are looking at a screenshot or photo from the user's computer. Answer precisely and briefly. When "
                  "asked to extract text or a table, output clean Markdown and nothing else.");
        // The question comes first in the user's message and the picture second.
        EXPECT_EQ(messages[1]["content"][0], (Json{{"type", "text"}, {"text", "What is this?"}}));
        std::string url = messages[1]["content"][1]["image_url"]["url"];
        std::string prefix = "data:" + c.media_type + ";base64,";
        ASSERT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
        std::string bytes = base64_decode(url.substr(prefix.size()));
        if (c.width == 0) {
            EXPECT_EQ(bytes, read_text(dir / c.file));
        } else {
            // Measures the bytes that were really sent, not the file they came from.
            write_text(dir / "sent.png", bytes);
            auto size = photo::image_size(dir / "sent.png");
            ASSERT_TRUE(size);
            EXPECT_EQ(size->width, static_cast<uint32_t>(c.width));
            EXPECT_EQ(size->height, static_cast<uint32_t>(c.height));
        }
    }
    // A missing file is an error of its own, unlike an unreadable one, which is still sent.
    auto missing = t.call("screen_ask", Json{{"requestId", "m"}, {"model", model}, {"image", (dir / "gone.png").string()}, {"prompt", "?"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, (dir / "gone.png").string() + " does not exist");
}

TEST(ScreenVision, AModelWithoutAProjectorRefusesThePictureAndTheCallerHearsIt) {
    // This test needs the real server, as the fixture server would accept a picture for any model.
    if (!llama_available()) HARLUM_SKIP_WITHOUT_COMPONENT("llama-server is not built: run scripts/setup.sh");
    TempHome home;
    TempDir dir;
    install_llama_packs({"model.lfm25-1.2b"});
    home.env().set("LLAMA_ARG_THREADS", "1");
    ASSERT_EQ(run_program({"convert", "-size", "64x64", "xc:red", (dir / "red.png").string()}).exit_code, 0);
    TestApp t;
    // The longer time limit leaves room for the server to start and load the model, here with a
    // single thread.
    auto answer = t.call("screen_ask", Json{{"requestId", "p"}, {"model", "model.lfm25-1.2b"}, {"image", (dir / "red.png").string()},
                                            {"prompt", "What colour?"}},
                         120s);
    ASSERT_FALSE(answer) << "answered: " << *answer;
    // Only the presence of a message is checked, so its wording may change.
    EXPECT_FALSE(answer.error().message.empty());
}

}  // namespace
}  // namespace harlum::test
