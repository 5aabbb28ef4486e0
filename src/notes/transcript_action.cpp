// The folder automations' "transcribe" action: a recording's transcript as a note.
#include <filesystem>

#include "app/app.hpp"
#include "app/registry.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "notes/listing.hpp"
#include "speech/audio.hpp"

namespace harlum {
namespace fs = std::filesystem;
namespace {

std::string file_stem(const fs::path& path) {
    if (path.filename().empty()) return "file";
    return to_valid_utf8(path.stem().native());
}

Result<std::string> transcribe_action(App& app, const fs::path& file) {
    std::string text = TRY(transcribe_to_text(app, file));
    std::string source = to_valid_utf8(file.native());
    const char* folder = text::to_lower(source).find("meeting") != std::string::npos ? "Meetings" : "Inbox";
    std::string stem = file_stem(file);
    std::string title = "Transcript · " + stem;
    std::string body = "# " + title + "\n\nSource: " + source + "\n\n" + text + "\n";
    // The runner records the note as its own output.
    auto note = TRY(notes::create_note(folder, title, body));
    return note.rel;
}

}  // namespace

HARLUM_MODULE(transcript_action) { reg.automation_action("transcribe", &transcribe_action); }

}  // namespace harlum
