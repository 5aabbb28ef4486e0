#pragma once
// Screen pictures: an area the user picks (maim with slop's selection), questions about a
// picture (text recognition or a vision language model) and the text grab to the clipboard.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

class App;
struct ProcessOutput;

// The PNG of an area the user drags out (a click takes the window under the pointer), in the
// scratch folder. Escape or the right button in the picker: "capture cancelled" (cancelled); any
// other failure of the picker says its reason.
Result<std::filesystem::path> capture_screen_region(App& app);
// How the picker's run that gave no picture ended: the user's cancel, or a failure with its reason.
Error capture_failure(const ProcessOutput& run);

// Model "apple-ocr": the picture's recognised text, sent as one "chat-token" and a "chat-done"
// even when empty. Any other model: the picture (shrunk to 1568 pixels on its longer side when
// it is larger) goes to the language model with the question, which streams under `request_id`.
Result<std::string> screen_ask(App& app, std::string_view request_id, std::string_view model,
                               const std::filesystem::path& image, std::string_view prompt);

// Captures an area, recognises its text, puts it on the clipboard and notifies "Text copied".
Result<std::string> grab_screen_text(App& app);

// The media type a picture is sent with, by its extension.
std::string screen_media_type(const std::filesystem::path& path);
// The two chat messages of a vision question, the picture as a data URL.
Json vision_messages(std::string_view prompt, std::string_view media_type, std::string_view bytes);

// "Screen capture needs an X11 session." when this session cannot be captured.
Result<void> require_x11_session();

}  // namespace harlum
