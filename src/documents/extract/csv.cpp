/*
 * Runs one extraction mode over the input documents, writes its rows as a new CSV file and answers
 * a summary with a short preview. The command, the HTTP route and the automation action all go
 * through extract_to_csv: it settles the output folder and name, has run_mode gather the rows, the
 * note and the numbers of flagged rows, then puts each record through csv_line and thus each cell
 * through spreadsheet_safe. The CSV is written only after the reading has succeeded and the inputs
 * are known to be unchanged. Errors travel up as Result values, which the route turns into a 422
 * reply.
 */
#include "documents/extract/csv.hpp"

#include <algorithm>
#include <system_error>

#include "app/api_route.hpp"
#include "app/command.hpp"
#include "base/counts.hpp"
#include "base/files.hpp"
#include "base/output_file.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "documents/extract/fields.hpp"
#include "documents/extract/statement.hpp"
#include "documents/input_watch.hpp"
#include "documents/output_paths.hpp"

namespace harlum::extract {
namespace fs = std::filesystem;

namespace {

constexpr size_t kPreviewRows = 12;

// One optional sign, then only digits, points and commas, with at least one digit. Grouping is not
// checked: "-1.234,56" and "1.2.3" both pass, while a lone "-" or "+49 30" (a space) does not.
bool plain_number(std::string_view cell) {
    if (!cell.empty() && (cell.front() == '-' || cell.front() == '+')) cell.remove_prefix(1);
    bool digit = false;
    for (char c : cell) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c != '.' && c != ',') return false;
    }
    return digit;
}

// What run_mode hands to extract_to_csv. The three lists hold row numbers counted from 1, not
// indices; fields mode fills only the last of them and table mode none.
struct Rows {
    std::vector<std::string> header;  // also the file's first line unless table mode
    std::vector<Row> rows;
    std::string mode, note;
    std::vector<size_t> disagreeing, unread, guessed;
};

// Any mode but the three named ones falls through to table mode, which reads inputs.front() alone,
// so `inputs` must not be empty. The mode answered is then "table" whatever was asked for, and the
// caller goes by that one when it decides on a header line.
Result<Rows> run_mode(App& app, const std::vector<fs::path>& inputs, const std::string& mode, UnreadPages& unread) {
    // Flagged rows are named by their number in the file, counted from 1 as the note counts them,
    // however far down they are.
    auto row_number = [](size_t index) { return index + 1; };
    if (mode == "fields" || mode == "receipts") {
        std::vector<TotalDoubt> doubts;
        std::vector<bool> dates_in_doubt;
        auto rows = TRY(extract_fields(app, inputs, &doubts, &unread, &dates_in_doubt));
        auto note = fields_note(rows, doubts, dates_in_doubt);
        std::vector<size_t> guessed;
        // extract_fields adds one doubt and one date flag for each row, so a single index serves
        // all three. A row with both doubts is listed once.
        for (size_t i = 0; i < doubts.size(); ++i)
            if (doubts[i] != TotalDoubt::none || dates_in_doubt[i]) guessed.push_back(row_number(i));
        return Rows{fields_header(), std::move(rows), mode, std::move(note), {}, {}, std::move(guessed)};
    }
    if (mode == "statement") {
        auto statement = TRY(extract_statement(app, inputs, &unread));
        std::vector<Row> rows;
        std::vector<size_t> disagreeing, unread_rows, guessed;
        for (const auto& entry : statement.entries) {
            // The size before the push_back below is this entry's own index: the first entry gives
            // 0 and is reported as row 1. Pushing the row earlier would shift all three lists by
            // one.
            if (entry.disagrees || entry.contradicted) disagreeing.push_back(row_number(rows.size()));
            // Qualified because the parameter `unread`, and below it the local `guessed`, hide the
            // functions of the same names.
            if (extract::unread(entry)) unread_rows.push_back(row_number(rows.size()));
            if (extract::guessed(entry)) guessed.push_back(row_number(rows.size()));
            rows.push_back(statement_row(entry));
        }
        return Rows{statement_header(), std::move(rows), mode,
                    statement_note(statement.entries, statement.pages_without_bookings, statement.cut),
                    std::move(disagreeing), std::move(unread_rows), std::move(guessed)};
    }
    auto table = TRY(extract_table(app, inputs.front(), &unread));
    std::vector<std::string> header;
    for (size_t c = 1; c <= table.columns; ++c) header.push_back("Column " + std::to_string(c));
    // The counts are taken here because table.rows is moved away in the return.
    std::string note = text::count_of(static_cast<std::int64_t>(table.rows.size()), "row") + " × " +
                       text::count_of(static_cast<std::int64_t>(table.columns), "column");
    // The rows of the pages past the limit are missing: the user must learn that they are.
    note += page_cut_text(table.pages_read, table.page_count);
    return Rows{std::move(header), std::move(table.rows), "table", std::move(note), {}, {}, {}};
}

}  // namespace

Json to_json(const ExtractResult& result) {
    Json json{{"file", result.file},     {"mode", result.mode},       {"rows", result.rows},
              {"header", result.header}, {"preview", result.preview}, {"note", result.note}};
    if (!result.disagreeing.empty()) json["disagreeing"] = result.disagreeing;
    if (!result.unread.empty()) json["unread"] = result.unread;
    if (!result.guessed.empty()) json["guessed"] = result.guessed;
    return json;
}

std::string spreadsheet_safe(std::string_view cell) {
    // Numbers leave before the sign check, so "-12,50" stays a number in the sheet while "-12 EUR"
    // becomes "'-12 EUR".
    if (cell.empty() || plain_number(cell)) return std::string(cell);
    char first = cell.front();
    if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r')
        return "'" + std::string(cell);
    return std::string(cell);
}

std::string csv_line(const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += ',';
        // The apostrophe goes on before the quoting and so ends up inside the quotes: =A1;"x" is
        // written as "'=A1;""x""".
        std::string cell = spreadsheet_safe(cells[i]);
        // The semicolon counts too, though the separator is a comma: some spreadsheet locales
        // split fields at it.
        if (cell.find_first_of(",\";\n\r") == std::string::npos) {
            out += cell;
            continue;
        }
        out += '"';
        for (char c : cell) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

fs::path csv_output_path(const fs::path& input, const std::optional<fs::path>& out_dir, const std::string& suffix) {
    std::string stem = input.filename().empty() ? std::string() : input.stem().native();
    if (stem.empty() || !text::is_valid_utf8(stem)) stem = "data";
    return new_output_path(input, stem + suffix, out_dir, "csv");
}

Result<ExtractResult> extract_to_csv(App& app, const std::vector<fs::path>& inputs, const std::optional<fs::path>& out_dir,
                                     const std::string& mode) {
    if (inputs.empty()) return fail("nothing to extract from");
    // Held from here to the table's writing: a folder of the vault is written through its walk.
    auto folder = TRY(OutputFolder::for_input(inputs.front(), out_dir));
    // A single "scan.pdf" in fields mode asks for "scan fields.csv". Several share one table, so
    // "receipts" is joined to the first input's folder merely to supply the stem. The other modes
    // keep the input's own stem.
    bool fields = mode == "fields" || mode == "receipts";
    auto asked = fields && inputs.size() == 1 ? csv_output_path(inputs.front(), folder.path(), " fields")
                 : fields                     ? csv_output_path(inputs.front().parent_path() / "receipts", folder.path(), "")
                                              : csv_output_path(inputs.front(), folder.path(), "");
    // Reading many pages takes long: a disk that cannot take the table is said before it.
    TRY_VOID(files::require_room_for_output(folder.helper_dir()));
    // An input that changed while it was read fails the run, also when the reading failed first.
    InputWatch watch(inputs);
    UnreadPages unread;
    // The result is kept unopened until the watch has been asked: a TRY here would return the
    // reading error first and hide that an input changed.
    auto ran = run_mode(app, inputs, mode, unread);
    TRY_VOID(watch.unchanged());
    auto made = TRY(std::move(ran));
    // Pages of a scan too poor to read are left out of the rows: the note names them.
    if (auto pages = unread_pages_note(unread, inputs.size()); !pages.empty()) made.note += "; " + pages;

    std::string csv;
    // Table mode's "Column 1", "Column 2" names are made up for the summary, so its file starts
    // directly with the first row read.
    if (made.mode != "table") csv += csv_line(made.header) + "\n";
    for (const auto& row : made.rows) csv += csv_line(row) + "\n";

    auto path = TRY(folder.write_new(asked.filename().string(), csv));

    // Filled by position, in the order of ExtractResult's members. The path is the one write_new
    // answers, not the one asked for; the preview and the three lists start empty and are filled
    // below.
    ExtractResult result{path.string(), made.mode, made.rows.size(), std::move(made.header), {}, std::move(made.note), {}, {}, {}};
    for (size_t i = 0; i < made.rows.size() && i < kPreviewRows; ++i) {
        Row shown;
        // Guarded as in the file but not quoted, since the quotes belong to the CSV form and not
        // to the cell.
        for (const auto& cell : made.rows[i]) shown.push_back(spreadsheet_safe(cell));
        result.preview.push_back(std::move(shown));
    }
    result.disagreeing = std::move(made.disagreeing);
    result.unread = std::move(made.unread);
    result.guessed = std::move(made.guessed);
    return result;
}

namespace {

std::vector<fs::path> paths_of(const std::vector<std::string>& inputs) { return {inputs.begin(), inputs.end()}; }

// Missing inputs are the caller's mistake (400); an extraction that fails answers 422 with its
// message. Without a "mode" the route uses table mode.
ApiReply extract_route(App& app, const Json& body) {
    auto inputs = api_input_list(body, "inputs");
    if (inputs.empty()) return api_error_reply(400, "needs 'inputs'");
    std::optional<fs::path> folder;
    if (auto out_dir = api_string(body, "out_dir")) folder = *out_dir;
    auto result = extract_to_csv(app, paths_of(inputs), folder, api_string(body, "mode").value_or("table"));
    if (!result) return api_error_reply(422, result.error().message);
    return api_json_reply(to_json(*result));
}

}  // namespace

}  // namespace harlum::extract

namespace harlum {
namespace fs = std::filesystem;

HARLUM_MODULE(extract) {
    reg.command(make_command("extract_data", Mode::Async, {"inputs", "mode", "outDir"},
                             [](App& app, std::vector<std::string> inputs, std::string mode,
                                std::optional<std::string> out_dir) -> Result<Json> {
                                 std::optional<fs::path> folder;
                                 if (out_dir) folder = *out_dir;
                                 return extract::to_json(TRY(extract::extract_to_csv(app, extract::paths_of(inputs), folder, mode)));
                             }));
    reg.api_route({.method = "POST", .path = "/harlum/extract", .listed = 8, .handler = &extract::extract_route});
    // Takes one file, in table mode and with no output folder, so the CSV lands beside it. Only
    // the path is answered; the note, with its word on pages left out, is dropped here.
    reg.automation_action("extract", [](App& app, const fs::path& file) -> Result<std::string> {
        return TRY(extract::extract_to_csv(app, {file}, std::nullopt, "table")).file;
    });
}

}  // namespace harlum
