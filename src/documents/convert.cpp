/*
 * Turns user files into other formats, choosing the route from the first input's extension and the
 * wanted target. The convert_files command, the API route and the shrink action go through
 * convert_to_target, which watches the inputs while convert checks the first one and sets up the
 * output folder, and convert_into picks a routine from branch_for. Pictures, PDF pages, media and
 * PDF output are made by native helper runs, whose JSON reply tells what was written; transcripts,
 * extracted text and DOCX files are written here through the folder. convert_targets asks the same
 * table.
 */
#include "documents/convert.hpp"

#include <algorithm>
#include <cstdio>

#include "app/api_route.hpp"
#include "app/command.hpp"
#include "app/native_helper.hpp"
#include "app/settings.hpp"
#include "app/vault.hpp"
#include "base/files.hpp"
#include "base/output_file.hpp"
#include "base/json.hpp"
#include "base/tasks.hpp"
#include "base/temp_files.hpp"
#include "base/counts.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "documents/docs.hpp"
#include "documents/docx.hpp"
#include "documents/input_watch.hpp"
#include "documents/inputs_file.hpp"
#include "documents/progress.hpp"
#include "speech/audio.hpp"

namespace harlum {
namespace fs = std::filesystem;

namespace {

using List = std::initializer_list<std::string_view>;
// WebP is read as every other picture (the helper's picture reader takes it), so each target
// offered for it works.
const List kImageExts{"png", "jpg", "jpeg", "heic", "heif", "tiff", "tif", "gif", "bmp", "webp"};
const List kMediaExts{"mp4", "mov", "m4v", "mkv", "webm", "wav", "mp3", "m4a", "aac", "aiff", "flac", "caf"};
// Consulted only for md and txt targets. A kind that open_document reads but this list lacks, such
// as csv, has no route to them in the table.
const List kDocumentExts{"pdf", "docx", "pptx", "xlsx", "html", "htm", "txt", "md"};
// jpg and gif are accepted when asked for, though convert_targets does not offer them.
const List kImageTargets{"png", "jpeg", "jpg", "tiff", "heic", "gif"};
const List kMediaTargets{"mp4", "mov", "m4a", "720", "1080"};

bool in(List list, std::string_view value) { return std::ranges::find(list, value) != list.end(); }

// What a conversion of a file of one kind into a target does: the one table that the conversion
// follows and the list of targets offered is drawn from, so that nothing is offered that the
// conversion then refuses. Only the first input's extension is looked at.
enum class Branch { none, images_into_pdf, shrink, convert_images, pdf_pages, media, transcript, document_text, docx, text_into_pdf };

// The tests run in order and the first match wins, so the narrow rows stand above the last two,
// which take any extension. Both arguments must already be in lower case, as the lists are
// compared byte for byte.
Branch branch_for(std::string_view ext, std::string_view target) {
    bool image = in(kImageExts, ext), media = in(kMediaExts, ext);
    // A png headed for pdf stops here and goes in as a picture; further down it would match the
    // last pdf row and only its recognised text would be set.
    if (target == "pdf" && image) return Branch::images_into_pdf;
    if (target == "small" || target == "web") return image ? Branch::shrink : Branch::none;
    if (in(kImageTargets, target) && image) return Branch::convert_images;
    if (in(kImageTargets, target) && ext == "pdf") return Branch::pdf_pages;
    if (in(kMediaTargets, target) && media) return Branch::media;
    if ((target == "md" || target == "txt") && media) return Branch::transcript;
    if ((target == "md" || target == "txt") && (in(kDocumentExts, ext) || image)) return Branch::document_text;
    // This row and the next accept any extension, so a pair such as mp4 into docx fails only once
    // open_document turns the file down. converts tests for that beforehand and keeps such pairs
    // out of the offers.
    if (target == "docx") return Branch::docx;
    if (target == "pdf") return Branch::text_into_pdf;
    return Branch::none;
}

// Whether a file of this kind converts into the target: the branches that read the file as a
// document take only what the document reader opens (md and txt files are taken as they are).
bool converts(std::string_view ext, std::string_view target) {
    switch (branch_for(ext, target)) {
        case Branch::none: return false;
        case Branch::document_text:
        case Branch::docx:
        // heif is a picture to branch_for but not to the document reader: heif into md lands here
        // and gives false, while heif into png gives true below.
        case Branch::text_into_pdf: return ext == "md" || ext == "txt" || opens_as_document(std::string(ext));
        default: return true;
    }
}

// Changes only the bytes A to Z, whatever the locale; the bytes of multi-byte UTF-8 characters are
// 0x80 or higher and pass untouched.
std::string ascii_lower(std::string text) {
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string extension_of(const fs::path& path) {
    std::string ext = path.extension().native();
    // photo.JPG gives jpg. An empty result is in none of the lists, and the UTF-8 check keeps
    // broken bytes out of the message that convert_into builds from the extension.
    if (ext.empty() || !text::is_valid_utf8(ext)) return "";
    return ascii_lower(ext.substr(1));
}

// A size that cannot be read counts as 0 instead of failing the job, since shrink uses these sizes
// only for its note.
std::int64_t size_or_zero(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// The name "<stem>.<ext>" an output made from `input` starts from, in the folder's helper view.
fs::path output_in(const OutputFolder& folder, const fs::path& input, const std::string& stem, const std::string& extension) {
    return new_output_path(input, stem, folder.helper_dir(), extension);
}

// All inputs go into one file named after the first. The paths travel in a list file instead of on
// the command line, and `list` has to stay in scope until the helper has run.
Result<ConvertResult> images_to_pdf(App& app, const std::vector<fs::path>& inputs, const OutputFolder& folder) {
    auto out = output_in(folder, inputs.front(), inputs.front().stem().string(), "pdf");
    auto list = TRY(InputsFile::make(inputs));
    auto reply = TRY(run_native_helper(app, "images-to-pdf",
                                       {"--inputs-file", list.path().string(), "--out", out.string(), kNewOutputFlag}));
    size_t skipped = 0;
    // This also sets `skipped`, so it must come before the sum below. Five inputs with two skipped
    // count as 3 images; std::min stops the unsigned subtraction from wrapping should the reply
    // report more than were given.
    std::string left_out = skipped_note(reply, skipped);
    return ConvertResult{{folder.written(reply, out)}, "pdf",
                         text::count_of(static_cast<std::int64_t>(inputs.size() - std::min(skipped, inputs.size())), "image") +
                             " into one PDF" + left_out};
}

// A picture's failure names the picture: several may be converted in one go.
Result<Json> naming(const fs::path& input, Result<Json> reply) {
    if (reply) return reply;
    // File names are raw bytes on disk, while this message goes out as text in API replies, so the
    // name is made valid UTF-8 first.
    return fail("could not convert " + to_valid_utf8(input.filename().native()) + ": " + reply.error().message);
}

Result<ConvertResult> shrink(App& app, const std::vector<fs::path>& inputs, const std::string& target, const OutputFolder& folder) {
    const bool small = target == "small";
    ConvertResult result{{}, target, ""};
    std::int64_t before = 0, after = 0;
    for (const auto& input : inputs) {
        std::string stem = input.stem().string();
        std::string label = (stem.empty() ? std::string("image") : stem) + " " + target;
        auto out = output_in(folder, input, label, "jpg");
        before += size_or_zero(input);
        auto reply = TRY(naming(input, run_native_helper(app, "convert-image",
                                                         {input.string(), "--out", out.string(), kNewOutputFlag, "--format", "jpeg",
                                                          "--quality", small ? "0.72" : "0.8", "--max", small ? "2048" : "1600"})));
        auto written = folder.written(reply, out);
        after += size_or_zero(written_output(reply, out));
        result.files.push_back(written);
    }
    // An empty answer means there is no saving to report, and the note then says so in words.
    std::string smaller = text::smaller_text(before, after);
    result.note = text::count_of(static_cast<std::int64_t>(result.files.size()), "image") + ", " + text::size_text(before) +
                  " \u2192 " + text::size_text(after) + ", " + (smaller.empty() ? std::string("no smaller than before") : smaller);
    return result;
}

// The target serves both as the file extension and as the helper's format, so the output keeps the
// spelling asked for, jpg or jpeg. Only the first input's extension chose this route; a later
// input that the helper cannot read ends the whole run with an error naming it.
Result<ConvertResult> convert_images(App& app, const std::vector<fs::path>& inputs, const std::string& target,
                                     const OutputFolder& folder) {
    ConvertResult result{{}, target, ""};
    for (const auto& input : inputs) {
        auto out = output_in(folder, input, input.stem().string(), target);
        auto reply = TRY(naming(input, run_native_helper(app, "convert-image",
                                                         {input.string(), "--out", out.string(), kNewOutputFlag, "--format", target})));
        result.files.push_back(folder.written(reply, out));
    }
    result.note = text::count_of(static_cast<std::int64_t>(result.files.size()), "image") + " converted";
    return result;
}

Result<ConvertResult> pdf_to_images(App& app, const fs::path& pdf, const std::string& target, const OutputFolder& folder) {
    auto reply = TRY(run_helper_by_pages(app, "pdf-to-images",
                                         {pdf.string(), "--out-dir", folder.helper_dir().string(), "--format", target, "--scale", "2"},
                                         "render", pdf.string()));
    ConvertResult result{{}, target, ""};
    // The helper was given a folder and not a file name, so its list is the only record here of
    // what was written. A reply without the list gives no files and a count of 0.
    if (auto it = reply.find("files"); it != reply.end() && it->is_array())
        for (const auto& file : *it)
            if (file.is_string()) result.files.push_back(folder.shown(file.get<std::string>()));
    result.note = text::count_of(static_cast<std::int64_t>(result.files.size()), "page") + " rendered";
    if (auto count = reply.find("pageCount"); count != reply.end() && count->is_number_integer())
        result.note += "; the document has " + std::to_string(count->get<std::int64_t>()) +
                       " pages and one run renders the first 300";
    return result;
}

Result<ConvertResult> convert_media(App& app, const fs::path& input, const std::string& target, const OutputFolder& folder) {
    // Every target but m4a and mov ends as mp4: talk.mov into 720 starts from the name talk.mp4,
    // while 720 itself goes to the helper as the preset.
    std::string ext = target == "m4a" ? "m4a" : target == "mov" ? "mov" : "mp4";
    auto out = output_in(folder, input, input.stem().string(), ext);
    auto reply = TRY(run_native_helper(app, "convert-media", {input.string(), "--out", out.string(), kNewOutputFlag, "--preset", target}));
    std::int64_t bytes = 0;
    if (auto it = reply.find("bytes"); it != reply.end() && it->is_number_integer()) bytes = it->get<std::int64_t>();
    return ConvertResult{{folder.written(reply, out)}, target, text::size_text(bytes) + " written"};
}

// A text output under the next free name; one that lands in the vault is a note, and holds its bound.
Result<fs::path> write_text_output(const OutputFolder& folder, const fs::path& input, const std::string& extension,
                                   std::string_view text) {
    // Only the file name is taken from the new path. The directory is the folder's to decide,
    // which is how an out_dir given by the caller is honoured.
    return folder.write_new(new_output_path(input, std::nullopt, extension).filename().string(), text);
}

Result<ConvertResult> transcript(App& app, const fs::path& input, const std::string& target, const OutputFolder& folder) {
    auto heard = TRY(transcribe_to_text(app, input));
    std::string text(text::trim(heard));
    std::string name = input.stem().string();
    if (name.empty()) name = "recording";
    // Only md gets a heading. A recording without speech still produces a file, and the note below
    // is what tells the user that nothing was heard.
    std::string content = target == "md" ? "# Transcript \u00b7 " + name + "\n\n" + text + "\n" : text + "\n";
    auto out = TRY(write_text_output(folder, input, target, content));
    size_t words = text::count_words(text);
    std::string note = words == 0 ? std::string("no speech was detected")
                                  : text::count_of(static_cast<std::int64_t>(words), "word") + " transcribed";
    return ConvertResult{{out.string()}, target, note};
}

Result<ConvertResult> document_text(App& app, const fs::path& input, const std::string& target, const OutputFolder& folder) {
    auto doc = TRY(open_document(app, input.string(), true));
    // A txt target receives the same markdown as md, heading marks included; only the extension
    // differs.
    auto out = TRY(write_text_output(folder, input, target, doc.markdown));
    // open_pdf leaves the page count at 0 when the reply has no usable pageCount; the note then
    // counts one page.
    return ConvertResult{{out.string()}, target, text::count_of(static_cast<std::int64_t>(std::max<std::uint64_t>(doc.pages, 1)), "page") + " read"};
}

// The text a DOCX or text PDF is made of: md and txt files as they are, anything else read as markdown.
Result<std::string> text_of(App& app, const fs::path& input, const std::string& ext) {
    // Read here and not through open_document, which refuses a plain file that is not UTF-8: a txt
    // in an older encoding still converts, with U+FFFD in place of the bytes that do not fit.
    if (ext == "md" || ext == "txt") return to_valid_utf8(TRY(files::read_file(input)));
    return TRY(open_document(app, input.string(), true)).markdown;
}

Result<ConvertResult> to_docx(App& app, const fs::path& input, const std::string& ext, const OutputFolder& folder) {
    auto text = TRY(text_of(app, input, ext));
    // The document is made here, not by a helper that a stop ends: a job stopped while its text
    // was read (its client hung up) claims no name and writes nothing.
    if (current_stop_token().stop_requested())
        return fail(ErrorKind::cancelled, "the document was not written: its request was cancelled");
    // The package is built as an argument, before write_new runs, so a text that cannot be
    // packaged leaves no file behind.
    auto out = TRY(folder.write_new(new_output_path(input, std::nullopt, "docx").filename().string(), TRY(docx_package(text))));
    return ConvertResult{{out.string()}, "docx", "text and headings kept; images are not carried over"};
}

Result<ConvertResult> text_to_pdf(App& app, const fs::path& input, const std::string& ext, const OutputFolder& folder) {
    auto text = TRY(text_of(app, input, ext));
    // The helper reads the prepared text and not the input, which may be a web page, an office
    // file or text that had to be repaired. The scratch file must stay in scope until the helper
    // returns.
    auto scratch = TRY(new_scratch_file("convert", "txt"));
    TRY_VOID(files::write_atomic(scratch.path(), text));
    auto out = output_in(folder, input, input.stem().string(), "pdf");
    auto reply = TRY(run_native_helper(app, "text-to-pdf", {"--file", scratch.string(), "--out", out.string(), kNewOutputFlag}));
    // The count stays at 1 when the reply has no whole number for pages; it only feeds the note.
    std::int64_t pages = 1;
    if (auto it = reply.find("pages"); it != reply.end() && it->is_number_integer()) pages = it->get<std::int64_t>();
    std::string note = text::count_of(static_cast<std::int64_t>(pages), "page");
    // The line total for the note counts a last line without a line break too, so "a\nb" and
    // "a\nb\n" both give 2.
    if (auto cut = reply.find("truncated"); cut != reply.end() && cut->is_boolean() && cut->get<bool>()) {
        // The helper stops at its page limit: the user must learn that the rest is missing.
        auto lines = static_cast<std::int64_t>(std::ranges::count(text, '\n') + (text.ends_with('\n') ? 0 : 1));
        note += ", cut short at the most one PDF holds";
        if (auto at = reply.find("cutLine"); at != reply.end() && at->is_number_integer())
            note += ": the text from line " + text::count_text(at->get<std::int64_t>()) + " of " + text::count_text(lines) +
                    " on is not in it";
    }
    return ConvertResult{{folder.written(reply, out)}, "pdf", note};
}

// Needs at least one input, which convert guarantees. Only the PDF of images, shrink and
// convert_images receive the whole list; the other routines take the first input, so of three PDFs
// turned into png just the first is rendered.
Result<ConvertResult> convert_into(App& app, const std::vector<fs::path>& inputs, const std::string& requested,
                                   const OutputFolder& folder) {
    const fs::path& first = inputs.front();
    // Checked before any routine starts, so that a lack of room is reported before a long helper
    // run or transcription.
    TRY_VOID(files::require_room_for_output(folder.helper_dir()));
    std::string ext = extension_of(first);
    std::string target = ascii_lower(requested);
    switch (branch_for(ext, target)) {
        case Branch::images_into_pdf: return images_to_pdf(app, inputs, folder);
        case Branch::shrink: return shrink(app, inputs, target, folder);
        case Branch::convert_images: return convert_images(app, inputs, target, folder);
        case Branch::pdf_pages: return pdf_to_images(app, first, target, folder);
        case Branch::media: return convert_media(app, first, target, folder);
        case Branch::transcript: return transcript(app, first, target, folder);
        case Branch::document_text: return document_text(app, first, target, folder);
        case Branch::docx: return to_docx(app, first, ext, folder);
        case Branch::text_into_pdf: return text_to_pdf(app, first, ext, folder);
        case Branch::none: break;
    }
    // These two targets name a purpose and not a file format, so the general sentence below would
    // make no sense for them.
    if (target == "small" || target == "web") return fail("only images can be shrunk");
    return fail(ext + " files cannot be turned into " + target + " on this computer yet");
}

Result<ConvertResult> convert(App& app, const std::vector<fs::path>& inputs, const std::string& requested,
                              const std::optional<fs::path>& out_dir) {
    // Must come first, as front() on an empty vector is undefined. The two checks after it look at
    // the first input only.
    if (inputs.empty()) return fail("nothing to convert");
    TRY_VOID(files::require_regular(inputs.front()));
    TRY_VOID(files::require_present(inputs.front()));
    auto folder = TRY(OutputFolder::for_input(inputs.front(), out_dir));
    // The result is kept here instead of being passed on by TRY, so that folder.told can go over
    // the error while the folder still exists.
    auto result = convert_into(app, inputs, requested, folder);
    if (!result) return std::unexpected(folder.told(std::move(result).error()));
    return result;
}

}  // namespace

Result<ConvertResult> convert_to_target(App& app, const std::vector<fs::path>& inputs, const std::string& requested,
                                        const std::optional<fs::path>& out_dir) {
    // The watch is set up before anything is read, so that a change to an input during the
    // conversion can be noticed.
    InputWatch watch(inputs);
    return watching_inputs(watch, [&] { return convert(app, inputs, requested, out_dir); });
}

std::vector<std::string> convert_targets(const std::string& raw) {
    std::string ext = ascii_lower(raw);
    // The targets a kind is offered, in the order shown, each kept only when it converts.
    std::vector<std::string_view> candidates{"md"};
    // An extension in none of these groups keeps the lone md candidate, which branch_for turns
    // down, so an unknown kind gets an empty list. For heif the filter below drops md and keeps
    // the other seven.
    if (in(kImageExts, ext)) candidates = {"small", "web", "pdf", "png", "jpeg", "tiff", "heic", "md"};
    else if (in(kMediaExts, ext)) candidates = {"mp4", "mov", "m4a", "720", "1080", "md"};
    else if (ext == "pdf") candidates = {"png", "jpeg", "tiff", "docx", "md", "txt"};
    else if (in({"docx", "pptx", "xlsx", "html", "htm"}, ext)) candidates = {"pdf", "md", "txt", "docx"};
    else if (ext == "txt" || ext == "md") candidates = {"pdf", "docx"};
    std::vector<std::string> offered;
    for (auto target : candidates)
        if (converts(ext, target)) offered.emplace_back(target);
    return offered;
}

namespace {

ApiReply convert_route(App& app, const Json& body) {
    auto inputs = api_input_list(body, "inputs");
    auto target = api_string(body, "target");
    // A request that lacks its inputs or target is answered with 400 before any file is touched; a
    // conversion that fails gets 422 with its message.
    if (inputs.empty() || !target || target->empty()) return api_error_reply(400, "needs 'inputs' and 'target'");
    std::optional<fs::path> out_dir;
    if (auto dir = api_string(body, "out_dir")) out_dir = *dir;
    auto result = convert_to_target(app, std::vector<fs::path>(inputs.begin(), inputs.end()), *target, out_dir);
    if (!result) return api_error_reply(422, result.error().message);
    return api_json_reply(to_json(*result));
}

// The document as markdown beside it, under the same name with the extension "md" (the next free
// name when that is taken: the user's file is never overwritten).
Result<std::string> convert_action(App& app, const fs::path& file) {
    // Goes straight to the document reader, past the table: a csv, which has no md route in
    // branch_for, is converted here, while a recording is refused instead of transcribed.
    auto doc = TRY(open_document(app, file.string(), true));
    auto folder = TRY(OutputFolder::for_input(file, std::nullopt));
    return TRY(write_text_output(folder, file, "md", doc.markdown)).string();
}

// Uses the fixed target small and no out_dir, so the folder is chosen from the file itself. One
// input gives one file, whose path is the answer.
Result<std::string> shrink_action(App& app, const fs::path& file) {
    auto result = TRY(convert_to_target(app, {file}, "small", std::nullopt));
    return result.files.empty() ? std::string() : result.files.front();
}

}  // namespace

// convert_files is asynchronous because it waits for helpers and transcription, while
// convert_targets only consults the lists above and can answer at once. The argument names stand
// in the order of the lambda's parameters; the output folder is outDir here but out_dir in the API
// body.
HARLUM_MODULE(convert) {
    reg.command(make_command("convert_files", Mode::Async, {"inputs", "target", "outDir"},
                             [](App& app, std::vector<std::string> inputs, std::string target,
                                std::optional<std::string> out_dir) -> Result<Json> {
                                 std::optional<fs::path> folder;
                                 if (out_dir) folder = *out_dir;
                                 auto result = TRY(convert_to_target(app, std::vector<fs::path>(inputs.begin(), inputs.end()),
                                                                     target, folder));
                                 return to_json(result);
                             }));
    reg.command(make_command("convert_targets", Mode::Sync, {"ext"},
                             [](App&, std::string ext) -> Result<Json> { return Json(convert_targets(ext)); }));
    reg.api_route({.method = "POST", .path = "/harlum/convert", .listed = 6, .handler = &convert_route});
    reg.automation_action("shrink", &shrink_action);
    reg.automation_action("convert", &convert_action);
}

}  // namespace harlum
