/*
 * Takes a picture of a screen area with an external picker and turns pictures into text.
 * capture_screen_region feeds the capture and grab commands, the tray action and both hotkeys; its
 * file goes either to the window or straight to text recognition and the clipboard. screen_ask
 * takes a picture from its caller and branches on the model name: the recogniser answers in one
 * piece, while other models get the picture inside a chat message. A cancelled pick travels as an
 * error of kind `cancelled`, so that callers can tell it from a failure.
 */
#include "screen/screen.hpp"

#include <vips/vips.h>

#include <cstdlib>
#include <mutex>

#include "app/app.hpp"
#include "app/command.hpp"
#include "app/events.hpp"
#include "app/native_helper.hpp"
#include "app/tray.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/temp_files.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "engines/chat.hpp"
#include "speech/hotkeys.hpp"

namespace harlum {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCancelled = "capture cancelled";
constexpr const char* kOcrModel = "apple-ocr";
constexpr int kVisionLongSide = 1568;
constexpr const char* kSystemPrompt =
    "You are looking at a screenshot or photo from the user's computer. Answer precisely and briefly. When asked to "
    "extract text or a table, output clean Markdown and nothing else.";

// Commands may run at the same time, so the set-up goes through call_once. A cache maximum of 0
// stops libvips from keeping finished operations between pictures.
void init_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        vips_init("harlum");
        vips_cache_set_max(0);
    });
}

// The picture shrunk to the vision size on its longer side (never enlarged) as a PNG at `out`.
// The bytes go to libvips rather than the name, so no loader reads meaning into a file name.
bool shrink_for_vision(const fs::path& image, const fs::path& out) {
    auto bytes = files::read_file(image);
    if (!bytes) return false;
    init_vips();
    VipsImage* thumb = nullptr;
    // Width and height limits are equal, so the longer side decides: 3136x1000 becomes 1568x500,
    // and 800x600 keeps its size. libvips does not copy the buffer and may decode it only while
    // saving, so `bytes` must live until the PNG is written.
    if (vips_thumbnail_buffer(bytes->data(), bytes->size(), &thumb, kVisionLongSide, "height", kVisionLongSide,
                              "size", VIPS_SIZE_DOWN, nullptr) != 0) {
        // Messages pile up in a buffer shared by the whole process; clearing it keeps this failure
        // out of a later one's text.
        vips_error_clear();
        return false;
    }
    int saved = vips_pngsave(thumb, out.c_str(), nullptr);
    g_object_unref(thumb);
    if (saved != 0) {
        vips_error_clear();
        return false;
    }
    std::error_code ec;
    // On an error file_size returns the largest value, which is above 0, so `ec` has to be tested
    // too.
    return fs::file_size(out, ec) > 0 && !ec;
}

// A missing or non-string "text" reads as empty, the same as a picture without words.
// grab_screen_text turns that into a failure, screen_ask passes it on as the answer.
std::string reply_text(const Json& reply) {
    auto it = reply.find("text");
    if (it == reply.end() || !it->is_string()) return {};
    return std::string(text::trim(it->get<std::string>()));
}

Result<std::string> recognise_text(App& app, const fs::path& image) {
    auto reply = TRY(run_native_helper(app, "ocr", {image.string()}));
    return reply_text(reply);
}

// The screen shortcut and the menu item: capture, bring the window forward, announce the picture.
// A cancelled capture ends silently; a failed one says why, as no view is there to show it.
void capture_and_announce(App& app) {
    auto path = capture_screen_region(app);
    if (!path) {
        log::debug("screen", "capture: {}", path.error().message);
        if (!path.error().is(ErrorKind::cancelled))
            if (auto shown = app.shell().notify("Screen capture failed", path.error().message); !shown)
                log::debug("screen", "notification: {}", shown.error().message);
        return;
    }
    // Only after the capture, so that the window is not raised over the area being picked.
    focus_main_window(app);
    emit_event(app, "screen-captured", Json{{"path", path->string()}});
}

}  // namespace

Result<void> require_x11_session() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    const char* display = std::getenv("DISPLAY");
    // The session type is tested as well because a Wayland session often sets DISPLAY for its X11
    // programs. An unset type passes as long as DISPLAY names something.
    if ((type && std::string_view(type) == "wayland") || !display || !*display)
        return fail("Screen capture needs an X11 session.");
    return {};
}

Result<fs::path> capture_screen_region(App&) {
    TRY_VOID(require_x11_session());
    auto path = TRY(new_scratch_file("screen", "png")).keep();
    ProcessOptions options;
    options.argv = {"maim", "--select", "--hidecursor", "--format", "png", path.string()};
    options.capture_stdout = false;
    auto run = Process::run(options);
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    // The file exists before the picker runs, so only a size above 0 shows that a picture was
    // written, even with exit status 0.
    if (run && run->exit_code == 0 && !ec && size > 0) return path;
    fs::remove(path, ec);  // the empty scratch file made for the tool
    // A picker that could not be run brings its own error; one that ran is judged by its exit and
    // its error output.
    if (!run) return std::unexpected(run.error());
    return std::unexpected(capture_failure(*run));
}

Error capture_failure(const ProcessOutput& run) {
    // Escape or the right button: the picker ends with 1 and says the selection was cancelled.
    // Its own failures it reports under a heading of their own, and a failed grab aborts it.
    constexpr std::string_view kReported = "encountered an error:";
    std::string_view err = run.err;
    if (run.exit_code == 1 && run.signal == 0 && err.find("was cancelled") != std::string_view::npos)
        return Error{kCancelled, ErrorKind::cancelled};
    // The text after the heading is preferred, then that after the last "what():". For
    // "encountered an error:", a line break and "Error: no display", trimming drops the break, the
    // first line is kept and its prefix cut, leaving "no display".
    auto reported = err.find(kReported);
    std::string reason;
    if (reported != std::string_view::npos) {
        reason = std::string(text::trim(err.substr(reported + kReported.size())));
    } else if (auto what = err.rfind("what():"); what != std::string_view::npos) {
        reason = std::string(text::trim(err.substr(what + 7)));
    }
    // Must follow the trimming, or a reason that starts on the next line would be cut to nothing.
    if (auto nl = reason.find('\n'); nl != std::string::npos) reason.resize(nl);
    if (reason.starts_with("Error: ")) reason.erase(0, 7);
    // Without a usable text the way the run ended is the reason. Exit status 0 gets here when the
    // picture file stayed empty.
    if (reason.empty()) {
        reason = run.signal != 0 ? "the region picker was ended by signal " + std::to_string(run.signal)
               : run.exit_code == 0 ? "the region picker wrote no picture"
                                    : "the region picker failed (exit status " + std::to_string(run.exit_code) + ")";
    }
    return Error{"The screen could not be captured: " + to_valid_utf8(reason), ErrorKind::failed};
}

// "Photo.JPG" gives image/jpeg; a missing or unlisted extension falls back to image/png. Only the
// name is looked at, never the bytes.
std::string screen_media_type(const fs::path& path) {
    auto ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    return "image/png";
}

// The picture travels inside the message: the bytes "abc" as a PNG would become
// "data:image/png;base64,YWJj".
Json vision_messages(std::string_view prompt, std::string_view media_type, std::string_view bytes) {
    std::string url = "data:" + std::string(media_type) + ";base64," + text::base64(bytes);
    return Json::array({
        Json{{"role", "system"}, {"content", kSystemPrompt}},
        Json{{"role", "user"},
             {"content", Json::array({Json{{"type", "text"}, {"text", std::string(prompt)}},
                                      Json{{"type", "image_url"}, {"image_url", Json{{"url", std::move(url)}}}}})}},
    });
}

Result<std::string> screen_ask(App& app, std::string_view request_id, std::string_view model, const fs::path& image,
                               std::string_view prompt) {
    TRY_VOID(files::require_present(image));
    // Sends the same kinds of event as a streamed answer, with the whole text as a single delta.
    if (model == kOcrModel) {
        auto answer = TRY(recognise_text(app, image));
        emit_event(app, "chat-token", Json{{"id", std::string(request_id)}, {"delta", answer}});
        emit_event(app, "chat-done", Json{{"id", std::string(request_id)}, {"text", answer}});
        return answer;
    }
    fs::path send = image;
    auto small = new_scratch_file("screen-small", "png");
    // Shrinking is optional: if the scratch file or the conversion fails, the original is sent.
    if (small && shrink_for_vision(image, small->path())) send = small->path();
    auto bytes = files::read_file(send);
    if (!bytes) return fail("cannot read image: " + bytes.error().message);
    // The type must come from `send`, not `image`: a photo.jpg that went through the shrinking is
    // a PNG by now.
    return llama_chat(app, request_id, model, vision_messages(prompt, screen_media_type(send), *bytes), 0.2F);
}

Result<std::string> grab_screen_text(App& app) {
    ScratchFile picture(TRY(capture_screen_region(app)));
    auto text = TRY(recognise_text(app, picture.path()));
    // Checked before the clipboard is written, so an empty result leaves the user's clipboard as
    // it was.
    if (text.empty()) return fail("No text was found in that area.");
    TRY_VOID(app.shell().clipboard_write_text(text));
    // The text is already on the clipboard, so a failed notification is logged and does not fail
    // the grab.
    if (auto shown = app.shell().notify("Text copied", std::string(text::take_chars(text, 120))); !shown)
        log::debug("screen", "notification: {}", shown.error().message);
    return text;
}

HARLUM_MODULE(screen) {
    // Returns the path to the caller, where the tray and hotkey action below announces it with an
    // event.
    reg.command(make_command("screen_capture", Mode::Async, {}, [](App& app) -> Result<std::string> {
        auto path = TRY(capture_screen_region(app));
        focus_main_window(app);
        return path.string();
    }));
    reg.command(make_command("screen_ask", Mode::Async, {"requestId", "model", "image", "prompt"},
                             [](App& app, std::string id, std::string model, std::string image, std::string prompt) {
                                 return screen_ask(app, id, model, image, prompt);
                             }));
    reg.command(make_command("screen_grab_text", Mode::Async, {}, [](App& app) { return grab_screen_text(app); }));
    reg.tray_action("screen", &capture_and_announce);
    set_hotkey_action("screen", &capture_and_announce);
    // A hotkey has no caller to hand an error to, so a failed or cancelled grab ends in the debug
    // log.
    set_hotkey_action("grab", [](App& app) {
        if (auto text = grab_screen_text(app); !text) log::debug("screen", "grab: {}", text.error().message);
    });
}

}  // namespace harlum
