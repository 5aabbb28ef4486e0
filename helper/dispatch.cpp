#include <array>
#include <string_view>

#include "commands.hpp"

namespace trellick {
namespace {

constexpr std::string_view kUsage =
    "usage: trellick <caps|ocr|tts|tts-speak|voices|stt|pdf-text|pdf-words|pdf-ocr|file-info|thumbnail|pdf-render|"
    "record-screen|remove-bg|extract-audio|record-system-audio|live-captions|images-to-pdf|pdf-to-images|convert-image|"
    "text-to-pdf|pdf-merge|pdf-split|pdf-pages|pdf-compress|pdf-sign|pdf-protect|convert-media|add-reminder|add-event|"
    "embed|llm> ...";

// A subcommand either answers one object (the entry writes it) or writes its own lines.
struct Subcommand {
    std::string_view name;
    Json (*answer)() = nullptr;
    void (*stream)() = nullptr;
};

// In the order of the usage line. Entries without a body belong to features not built yet.
constexpr std::array<Subcommand, 32> kSubcommands{{
    {"caps", &cmd_caps},
    {"ocr", &cmd_ocr},
    {"tts", &cmd_tts},
    {"tts-speak", &cmd_tts_speak},
    {"voices", &cmd_voices},
    {"stt", &cmd_stt},
    {"pdf-text", &cmd_pdf_text},
    {"pdf-words", &cmd_pdf_words},
    {"pdf-ocr", &cmd_pdf_ocr},
    {"file-info", &cmd_file_info},
    {"thumbnail", &cmd_thumbnail},
    {"pdf-render", &cmd_pdf_render},
    {"record-screen", nullptr, &cmd_record_screen},
    {"remove-bg", &cmd_remove_bg},
    {"extract-audio", &cmd_extract_audio},
    {"record-system-audio", &cmd_record_system_audio},
    {"live-captions", nullptr, &cmd_live_captions},
    {"images-to-pdf", &cmd_images_to_pdf},
    {"pdf-to-images", &cmd_pdf_to_images},
    {"convert-image", &cmd_convert_image},
    {"text-to-pdf", &cmd_text_to_pdf},
    {"pdf-merge", &cmd_pdf_merge},
    {"pdf-split", &cmd_pdf_split},
    {"pdf-pages", &cmd_pdf_pages},
    {"pdf-compress", &cmd_pdf_compress},
    {"pdf-sign", &cmd_pdf_sign},
    {"pdf-protect", &cmd_pdf_protect},
    {"convert-media", &cmd_convert_media},
    {"add-reminder", &cmd_add_reminder},
    {"add-event", &cmd_add_event},
    {"embed", &cmd_embed},
    {"llm", nullptr, &cmd_llm},
}};

}  // namespace

int run_command_line() {
    auto name = positional_arg(0);
    if (!name) fail_with_code(std::string(kUsage));
    for (const auto& sub : kSubcommands) {
        if (sub.name != *name) continue;
        if (sub.stream) {
            sub.stream();
        } else if (sub.answer) {
            emit_json_line(sub.answer());
        } else {
            fail_with_code(*name + " is not built yet");
        }
        return kExitOk;
    }
    fail_with_code("unknown command " + *name);
}

}  // namespace trellick
