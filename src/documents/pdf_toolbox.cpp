/*
 * Runs the PDF operations by calling helper commands and turning their JSON replies into a
 * ConvertResult with a note for the user. The command, the HTTP route and the automation action at
 * the end all enter through run_pdf_operation, which watches the inputs while run_operation checks
 * them and opens the output folder. run_in_folder then deals with text recognition and splitting,
 * and passes the operations that share one plain output path on to run_on_output. Helpers write
 * under folder.helper_dir(), so paths in replies go through folder.written or folder.shown, and
 * failures through folder.told, before anyone sees them.
 */
#include "documents/pdf_toolbox.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <utility>

#include "app/api_route.hpp"
#include "app/command.hpp"
#include "app/native_helper.hpp"
#include "base/files.hpp"
#include "base/output_file.hpp"
#include "base/json.hpp"
#include "base/temp_files.hpp"
#include "base/counts.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "documents/input_watch.hpp"
#include "documents/inputs_file.hpp"
#include "documents/progress.hpp"
#include "documents/unread_pages.hpp"

namespace harlum {
namespace fs = std::filesystem;

namespace {

// run_operation refuses a name that is not listed here. run_on_output counts on that: its last
// line takes whatever is left to be "sign", so a new operation needs a branch of its own as well
// as an entry here.
constexpr const char* kOps[] = {"merge", "split", "pages", "compress", "protect", "unlock", "sign", "ocr", "searchable"};

// Reads a page number counted from 1: " +7 " gives 7, while "0", "-3", "++2", "5x" and a number
// too big for 32 bits give nothing. from_chars does not accept a plus sign, so one is taken off
// first.
std::optional<std::uint32_t> read_page_number(std::string_view text) {
    text = text::trim(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1) return std::nullopt;
    return value;
}

// Unlike read_page_number this takes zero and negative numbers, which a rotation or a choice of
// the last page can be. Trailing text such as "90deg" still gives nothing.
std::optional<std::int64_t> read_whole_number(std::string_view text) {
    text = text::trim(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A missing member and one that is not an integer both read as 0, so callers that care treat 0 as
// "not told".
std::int64_t int_of(const Json& reply, const char* key) {
    auto it = reply.find(key);
    return it != reply.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

ConvertResult result_of(std::vector<std::string> files, std::string note) {
    return ConvertResult{std::move(files), "pdf", std::move(note)};
}


// "image|corner|width|page": with three or more "|" the last three fields are corner, width and
// page and the rest is the image path, which may itself hold "|".
struct SignArgs {
    // Width and page stay text because they go to the helper as command arguments. An empty or
    // absent field keeps the default given here.
    std::string image, corner = "bottom-right", width = "0.28", page = "-1";
};
// "a|b.png|top-left|0.3|2" splits into five parts; the last three are corner, width and page, and
// the first two are joined again as "a|b.png". With fewer than three bars the fields fill from the
// left, so "me.png|top-left" sets image and corner only.
SignArgs split_sign_arg(const std::string& arg) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t bar; (bar = arg.find('|', start)) != std::string::npos; start = bar + 1) parts.push_back(arg.substr(start, bar - start));
    // The text after the last bar is added even when empty, so there is at least one part and
    // parts[0] below is valid for an empty argument.
    parts.push_back(arg.substr(start));
    SignArgs out;
    if (parts.size() >= 4) {
        size_t n = parts.size();
        std::string image = parts[0];
        for (size_t i = 1; i + 3 < n; ++i) image += "|" + parts[i];
        parts = {image, parts[n - 3], parts[n - 2], parts[n - 1]};
    }
    out.image = parts[0];
    if (parts.size() > 1 && !parts[1].empty()) out.corner = parts[1];
    if (parts.size() > 2 && !parts[2].empty()) out.width = parts[2];
    if (parts.size() > 3 && !parts[3].empty()) out.page = parts[3];
    return out;
}

std::string plural(std::int64_t n, const std::string& word) { return text::count_of(n, word); }

// `arg` is "mode:value", such as "rotate:90" or "keep:1-3". Without a colon the whole text is the
// list of pages to remove, and a mode other than "rotate" or "keep" removes as well. `out` lies in
// the helper's spelling of the folder, so it must not reach the user untranslated.
Result<ConvertResult> run_pages(App& app, const fs::path& input, const OutputFolder& folder, const fs::path& out,
                                const std::string& arg) {
    size_t colon = arg.find(':');
    std::string mode = colon == std::string::npos ? "remove" : arg.substr(0, colon);
    std::string value = colon == std::string::npos ? arg : arg.substr(colon + 1);
    std::vector<std::string> args{input.string(), "--out", out.string(), kNewOutputFlag};
    if (mode == "rotate") {
        auto turn = read_whole_number(value);
        if (!turn) return fail("'" + value + "' is not a rotation; use 90, 180 or 270");
        // The remainder of a negative multiple is 0 too, so -90 goes on to the helper like 270
        // does.
        if (*turn % 90 != 0) return fail("rotation must be a quarter turn: 90, 180 or 270");
        // The helper reads a strict integer: the number itself, so blanks around it still turn.
        args.insert(args.end(), {"--rotate", std::to_string(*turn)});
    } else {
        // The parsed set only answers whether there is a page number at all; the helper gets the
        // text as written and reads it itself.
        if (parse_page_set(value).empty()) return fail("no page numbers in '" + value + "'. Write them like 2, 5-7");
        args.insert(args.end(), {mode == "keep" ? "--keep" : "--remove", value});
    }
    auto reply = TRY(run_helper_by_pages(app, "pdf-pages", args, "convert", input.string()));
    auto written = folder.written(reply, out);
    auto before = int_of(reply, "before"), pages = int_of(reply, "pages");
    if (mode == "keep") return result_of({written}, text::count_text(pages) + " of " + plural(before, "page") + " kept");
    if (mode == "rotate") return result_of({written}, plural(pages, "page") + " turned");
    // As many pages after as before means that nothing was removed, so the copy is deleted and the
    // job fails. The test for 0 keeps a reply without counts, where both read 0, from passing for
    // this case. The deletion uses the path as the helper knows it, not the translated `written`.
    if (before == pages && pages != 0) {
        std::error_code ec;
        fs::remove(written_output(reply, out), ec);
        return fail("that document has " + plural(before, "page") + ", so '" + value + "' matched none of them");
    }
    // Held at 0 so that a reply lacking "before" does not give a negative number of removed pages.
    return result_of({written}, std::to_string(std::max<std::int64_t>(before - pages, 0)) + " removed, " +
                                         plural(pages, "page") + " left");
}

Result<ConvertResult> run_compress(App& app, const fs::path& input, const OutputFolder& folder, const fs::path& out,
                                   const std::optional<std::string>& arg) {
    std::string quality = "0.5", scale = "0.9";
    // An absent `arg` equals neither word, so it keeps the middle setting, as does any other text.
    if (arg == "smaller") quality = "0.35", scale = "0.72";
    if (arg == "sharp") quality = "0.75", scale = "1.0";
    auto reply = TRY(run_helper_by_pages(app, "pdf-compress",
                                         {input.string(), "--out", out.string(), kNewOutputFlag, "--quality", quality, "--scale", scale},
                                         "render", input.string()));
    auto before = int_of(reply, "before"), after = int_of(reply, "after");
    std::string method = json_string(reply, "method").value_or("");
    auto written = folder.written(reply, out);
    // A saving is told only when the reply gives a real size below the old one; an "after" that is
    // missing reads as 0 and falls to the line below.
    if (after > 0 && after < before)
        return result_of({written}, text::size_text(before) + " \u2192 " + text::size_text(after) + ", " +
                                             text::smaller_text(before, after) + " (" + method + ")");
    return result_of({written}, text::size_text(before) + ", already as small as it gets; copy kept as is");
}

// Serves both locking and unlocking with the same helper command; which member the JSON holds,
// "password" or "current", tells the helper which one is meant. The secret travels by standard
// input because a process's arguments can be seen by other processes.
Result<ConvertResult> run_protect(App& app, const std::string& op, const fs::path& input, const OutputFolder& folder,
                                  const fs::path& out, const std::optional<std::string>& arg) {
    Json secrets = Json::object();
    if (op == "protect") {
        // A new password of blanks alone is refused, while for unlocking only an empty one is,
        // since a PDF may already be locked with blanks. Trimming serves the test only; the
        // password is sent as typed.
        if (!arg || text::trim(*arg).empty())
            return fail("choose a password first: locking a PDF with an empty password would leave it unprotected");
        secrets["password"] = *arg;
    } else {
        if (!arg || arg->empty()) return fail("type the password the PDF has now");
        secrets["current"] = *arg;
    }
    auto reply = TRY(run_native_helper(app, "pdf-protect", {input.string(), "--out", out.string(), kNewOutputFlag, "--passwords-stdin"},
                                       HelperInput{dump(secrets)}));
    // The note follows the state the helper reports, not the operation that was asked for.
    bool locked = reply.contains("protected") && reply["protected"].is_boolean() && reply["protected"].get<bool>();
    return result_of({folder.written(reply, out)}, locked ? "password set" : "password removed");
}

Result<ConvertResult> run_sign(App& app, const fs::path& input, const OutputFolder& folder, const fs::path& out,
                               const std::optional<std::string>& arg) {
    if (!arg) return fail("choose a signature image first");
    auto sign = split_sign_arg(*arg);
    std::error_code ec;
    // With `ec` given, a path that cannot be looked up counts as absent instead of throwing.
    if (sign.image.empty() || !fs::exists(sign.image, ec)) return fail("choose a signature image first");
    // The page counts pages from 1 ("1" is the first page) and the helper from 0; a negative
    // choice means the last page in both.
    std::string index = sign.page;
    // "3" becomes "2"; the default "-1", and text that is not a number, go to the helper
    // unchanged.
    if (auto n = read_whole_number(index); n && *n >= 1) index = std::to_string(*n - 1);
    auto reply = TRY(run_native_helper(app, "pdf-sign",
                                       {input.string(), "--signature", sign.image, "--out", out.string(), kNewOutputFlag, "--page", index,
                                        "--corner", sign.corner, "--width", sign.width}));
    auto page = int_of(reply, "page");
    return result_of({folder.written(reply, out)}, "signed on page " + std::to_string(page == 0 ? 1 : page));
}

// Makes a copy named "<stem> searchable.pdf" and builds its note from the helper's page counts. It
// names its own output, which is why run_in_folder calls it before run_on_output forms the plain
// name.
Result<ConvertResult> run_ocr(App& app, const fs::path& input, const OutputFolder& folder, const std::optional<std::string>& arg) {
    std::string stem = input.stem().string();
    auto out = new_output_path(input, (stem.empty() ? "scan" : stem) + " searchable", folder.helper_dir(), "pdf");
    std::vector<std::string> args{input.string(), "--out", out.string(), kNewOutputFlag};
    if (arg && !arg->empty()) args.insert(args.end(), {"--lang", *arg});
    auto reply = TRY(run_helper_by_pages(app, "pdf-ocr", args, "convert", input.string()));
    auto pages = int_of(reply, "pages"), ocr_pages = int_of(reply, "ocrPages"), words = int_of(reply, "words");
    auto copied = int_of(reply, "copiedPages");
    // Pages whose picture could not be read (too poor, or turned or tilted past finding) carry no
    // text layer: the note names them and why, rather than let them pass for pages that had text.
    std::vector<UnreadPage> unread;
    // The two arrays run side by side: reason k belongs to page k of the list. A missing reason,
    // or one that is not text, leaves the message empty but the page is still counted as unread.
    auto numbers = reply.find("unreadPages"), reasons = reply.find("unreadReasons");
    if (numbers != reply.end() && numbers->is_array())
        for (size_t k = 0; k < numbers->size(); ++k) {
            const Json& page = (*numbers)[k];
            if (!page.is_number_integer()) continue;
            bool told = reasons != reply.end() && reasons->is_array() && k < reasons->size() && (*reasons)[k].is_string();
            unread.push_back(unread_page(page.get<std::int64_t>(),
                                         Error{told ? (*reasons)[k].get<std::string>() : std::string(), ErrorKind::invalid_input, {}}));
        }
    // No page could be read at all: that is the answer, and the copy without a word is not kept.
    if (ocr_pages == 0 && !unread.empty() && std::cmp_equal(unread.size(), pages)) {
        std::error_code ec;
        auto it = reply.find("out");
        // Deleted by the path the helper reported, because it may have taken a numbered name
        // instead of `out`.
        fs::remove(it != reply.end() && it->is_string() ? fs::path(it->get<std::string>()) : out, ec);
        return fail(ErrorKind::invalid_input, "no page of " + to_valid_utf8(input.filename().native()) + " could be read (" +
                                                  unread_pages_text(unread) + ")");
    }
    // Three cases: some pages were recognised; none were and none failed, so the pages had text
    // already; or none were and some failed. The last must stay apart from the second, or unread
    // pages would be told as having text.
    std::string note = ocr_pages > 0    ? plural(words, "word") + " recognised on " + text::count_text(ocr_pages) + " of " +
                                              plural(pages, "page")
                       : unread.empty() ? plural(pages, "page") + " already had text; nothing to recognise"
                                        : "no text could be read on " + plural(pages, "page");
    if (!unread.empty()) note += "; " + unread_pages_text(unread);
    if (copied > 0) note += "; " + plural(copied, "later page") + " copied without recognition";
    return result_of({folder.written(reply, out)}, note);
}

}  // namespace

// Gives the pages sorted and once each: "7, 2-4, 3" gives 2, 3, 4, 7. Items that cannot be read
// are passed over, so an empty result means that no page was named at all.
std::vector<std::uint32_t> parse_page_set(const std::string& text) {
    std::set<std::uint32_t> pages;
    size_t start = 0;
    // After the last item `start` is one past the size, which ends the loop. A start equal to the
    // size, as with empty text or a comma at the end, gives one empty item that is skipped.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string_view item = text::trim(std::string_view(text).substr(start, comma - start));
        start = comma + 1;
        if (item.empty()) continue;
        // The search begins at the second character so that a leading minus is not taken for a
        // range: "-3" goes to read_page_number whole and is refused there.
        size_t dash = item.find('-', 1);
        if (dash == std::string_view::npos) {
            if (auto page = read_page_number(item)) pages.insert(*page);
            continue;
        }
        auto a = read_page_number(item.substr(0, dash)), b = read_page_number(item.substr(dash + 1));
        if (!a || !b) continue;
        // The ends may come in either order, so "7-5" means 5 to 7.
        auto lo = std::min(*a, *b), hi = std::max(*a, *b);
        // A range reaching far beyond any document is taken as written but walked only once.
        for (std::uint64_t p = lo; p <= hi && pages.size() < 1'000'000; ++p) pages.insert(static_cast<std::uint32_t>(p));
    }
    return {pages.begin(), pages.end()};
}

namespace {

// Both of these expect what run_operation has checked: at least one input, an operation from kOps
// and an open folder.
Result<ConvertResult> run_on_output(App& app, const std::string& op, const std::vector<fs::path>& inputs,
                                    const OutputFolder& folder, const std::optional<std::string>& arg);
Result<ConvertResult> run_in_folder(App& app, const std::string& op, const std::vector<fs::path>& inputs,
                                    const OutputFolder& folder, const std::optional<std::string>& arg);

// Checks the request, opens the output folder and runs the job in it. `folder` lives here until
// the job has ended, which keeps the descriptor behind the helper's path open.
Result<ConvertResult> run_operation(App& app, const std::string& op, const std::vector<fs::path>& inputs,
                                    const std::optional<fs::path>& out_dir, const std::optional<std::string>& arg) {
    if (inputs.empty()) return fail("nothing to work on");
    const fs::path& first = inputs.front();
    // Merge inputs are checked by the helper, which lists the ones it leaves out.
    if (op != "merge") TRY_VOID(files::require_regular(first));
    // Comes before the folder is opened, since that can create `out_dir`: a missing input then
    // leaves no new folder behind.
    TRY_VOID(files::require_present(first));
    auto folder = TRY(OutputFolder::for_input(first, out_dir));
    if (std::ranges::find(kOps, op) == std::end(kOps)) return fail("unknown PDF operation " + op);
    auto result = run_in_folder(app, op, inputs, folder, arg);
    // A helper's message may name the held folder by its /proc path, which means nothing to the
    // user, so it is renamed on the way out.
    if (!result) return std::unexpected(folder.told(std::move(result).error()));
    return result;
}

Result<ConvertResult> run_in_folder(App& app, const std::string& op, const std::vector<fs::path>& inputs,
                                    const OutputFolder& folder, const std::optional<std::string>& arg) {
    const fs::path& first = inputs.front();
    TRY_VOID(files::require_room_for_output(folder.helper_dir()));
    if (op == "ocr" || op == "searchable") return run_ocr(app, first, folder, arg);
    if (op == "split") {
        // Splitting makes several files, so the helper gets a folder instead of an output path and
        // names them itself. Without an argument the ranges are "each".
        auto reply = TRY(run_helper_by_pages(app, "pdf-split",
                                             {first.string(), "--out-dir", folder.helper_dir().string(), "--ranges", arg.value_or("each")},
                                             "convert", first.string()));
        std::vector<std::string> files;
        if (auto it = reply.find("files"); it != reply.end() && it->is_array())
            for (const auto& f : *it)
                if (f.is_string()) files.push_back(folder.shown(f.get<std::string>()));
        // Counted before the list is moved into the result, after which its size could no longer
        // be relied on.
        auto n = static_cast<std::int64_t>(files.size());
        return result_of(std::move(files), plural(n, "file"));
    }
    if (op == "merge" && inputs.size() < 2) return fail("choose at least two PDFs to merge");
    return run_on_output(app, op, inputs, folder, arg);
}

Result<ConvertResult> run_on_output(App& app, const std::string& op, const std::vector<fs::path>& inputs,
                                    const OutputFolder& folder, const std::optional<std::string>& arg) {
    const fs::path& first = inputs.front();
    auto out = new_output_path(first, first.stem().string(), folder.helper_dir(), "pdf");
    if (op == "merge") {
        // `list` must outlive the helper call, as its scratch file is removed together with it.
        auto list = TRY(InputsFile::make(inputs));
        auto reply = TRY(run_helper_by_pages(app, "pdf-merge", {"--inputs-file", list.path().string(), "--out", out.string(), kNewOutputFlag},
                                             "convert", first.string()));
        size_t skipped = 0;
        std::string left_out = skipped_note(reply, skipped);
        // The min keeps the unsigned subtraction from wrapping should the reply list more skipped
        // entries than there are inputs. Three inputs with one skipped give 2.
        size_t used = inputs.size() - std::min(skipped, inputs.size());
        return result_of({folder.written(reply, out)},
                         plural(int_of(reply, "pages"), "page") + " from " + plural(static_cast<std::int64_t>(used), "file") + left_out);
    }
    // An absent argument becomes empty text, which run_pages refuses for having no page numbers.
    if (op == "pages") return run_pages(app, first, folder, out, arg.value_or(""));
    if (op == "compress") return run_compress(app, first, folder, out, arg);
    if (op == "protect" || op == "unlock") return run_protect(app, op, first, folder, out, arg);
    return run_sign(app, first, folder, out, arg);
}

}  // namespace

Result<ConvertResult> run_pdf_operation(App& app, const std::string& op, const std::vector<fs::path>& inputs,
                                        const std::optional<fs::path>& out_dir, const std::optional<std::string>& arg) {
    // Built before the job starts, as its record is what the inputs are compared with afterwards.
    // It covers all inputs, so a change to a later one fails even an operation that reads only the
    // first.
    InputWatch watch(inputs);
    return watching_inputs(watch, [&] { return run_operation(app, op, inputs, out_dir, arg); });
}

HARLUM_MODULE(pdf_toolbox) {
    reg.command(make_command("pdf_operation", Mode::Async, {"op", "inputs", "outDir", "arg"},
                             [](App& app, std::string op, std::vector<std::string> inputs, std::optional<std::string> out_dir,
                                std::optional<std::string> arg) -> Result<Json> {
                                 std::vector<fs::path> paths(inputs.begin(), inputs.end());
                                 std::optional<fs::path> folder;
                                 if (out_dir) folder = *out_dir;
                                 return to_json(TRY(run_pdf_operation(app, op, paths, folder, arg)));
                             }));
    reg.api_route({.method = "POST", .path = "/harlum/pdf", .listed = 7, .handler = [](App& app, const Json& body) {
        auto op = api_string(body, "op");
        auto inputs = api_input_list(body, "inputs");
        // A request lacking its operation or inputs is answered with 400; one that was understood
        // but failed gets 422 and the operation's own message.
        if (!op || op->empty() || inputs.empty()) return api_error_reply(400, "needs 'op' and 'inputs'");
        std::vector<fs::path> paths(inputs.begin(), inputs.end());
        std::optional<fs::path> folder;
        if (auto out_dir = api_string(body, "out_dir")) folder = *out_dir;
        auto result = run_pdf_operation(app, *op, paths, folder, api_string(body, "arg"));
        if (!result) return api_error_reply(422, result.error().message);
        return api_json_reply(to_json(*result));
    }});
    reg.automation_action("searchable", [](App& app, const fs::path& file) -> Result<std::string> {
        // Without an output folder the searchable copy lands beside the file, and its path is what
        // the action answers.
        auto result = TRY(run_pdf_operation(app, "ocr", {file}, std::nullopt, std::nullopt));
        return result.files.empty() ? std::string() : result.files.front();
    });
}

}  // namespace harlum
