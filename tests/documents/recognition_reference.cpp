#include "documents/recognition_reference.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>

#include "documents/recognition_fixtures.hpp"

namespace harlum::test::recognition {

namespace {

// The bound guards against a path gone pathological, not a benchmark: three of the command's
// readings, and two seconds for what a path does besides reading (starting the helper, drawing a
// scan's page) that a small picture's reading cannot pay for. The sanitizers slow our side alone.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kTimes = 12;
#else
constexpr double kTimes = 3;
#endif
constexpr double kSlack = 2;

// Letters drawn as one glyph, spelt out as the command spells them.
std::string spell_ligatures(std::string_view text) {
    static const std::vector<std::pair<std::string, std::string>> ligatures{
        {"\xEF\xAC\x80", "ff"}, {"\xEF\xAC\x81", "fi"}, {"\xEF\xAC\x82", "fl"}, {"\xEF\xAC\x83", "ffi"}, {"\xEF\xAC\x84", "ffl"}};
    std::string out(text);
    for (const auto& [glyph, letters] : ligatures)
        for (size_t at = out.find(glyph); at != std::string::npos; at = out.find(glyph, at + letters.size()))
            out.replace(at, glyph.size(), letters);
    return out;
}

std::map<std::string, size_t> counted(const std::vector<std::string>& words) {
    std::map<std::string, size_t> counts;
    for (const auto& w : words) ++counts[w];
    return counts;
}

// Where `needle` runs unbroken in `hay` from `from` on; npos when it does not.
size_t find_run(const std::vector<std::string>& hay, const std::vector<std::string>& needle, size_t from = 0) {
    if (needle.empty() || from + needle.size() > hay.size()) return std::string::npos;
    auto it = std::search(hay.begin() + static_cast<std::ptrdiff_t>(from), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<size_t>(it - hay.begin());
}

// Each line's words, as compared.
std::vector<std::vector<std::string>> lines_of(const std::string& text);

// Whether the lines of a run of text stand in the rows of a table of labels and values, as the page
// sets it out: two lines of it or more, and more than half of them, are a cell of a row whose first
// cell is a label ending in a colon and that holds a second cell (cells part at two spaces or more).
bool labels_and_values(const std::string& run, const std::string& layout) {
    if (layout.empty()) return false;
    std::vector<std::string> cells;  // the words of each cell of a labelled row
    for (size_t start = 0; start < layout.size();) {
        size_t end = std::min(layout.find('\n', start), layout.size());
        std::string_view row = std::string_view(layout).substr(start, end - start);
        start = end + 1;
        std::vector<std::string> parts;
        for (size_t at = row.find_first_not_of(' '); at != std::string_view::npos;) {
            size_t gap = row.find("  ", at);
            parts.emplace_back(row.substr(at, gap == std::string_view::npos ? std::string_view::npos : gap - at));
            at = gap == std::string_view::npos ? gap : row.find_first_not_of(' ', gap);
        }
        if (parts.size() < 2 || !parts.front().ends_with(':')) continue;
        for (const auto& part : parts) {
            std::string words;
            for (const auto& w : tokens(part)) words += w + " ";
            cells.push_back(std::move(words));
        }
    }
    size_t lines = 0, labelled = 0;
    for (const auto& line : lines_of(run)) {
        ++lines;
        std::string words;
        for (const auto& w : line) words += w + " ";
        if (std::ranges::find(cells, words) != cells.end()) ++labelled;
    }
    return labelled >= 2 && 2 * labelled > lines;
}

// Whether text that runs to a blank line is a column of a table's cells: four lines or more of
// one to three words each, most of them repeating a value ("Yes", "Yes (C/S)", "No"). The page
// text gives such a column whole, but the table is read row by row, each value beside its item,
// and its values in a column say nothing of order.
bool table_column(std::string_view text) {
    std::vector<std::vector<std::string>> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = std::min(text.find('\n', start), text.size());
        if (auto words = tokens(text.substr(start, end - start)); !words.empty()) lines.push_back(std::move(words));
        start = end + 1;
    }
    constexpr size_t kCells = 4, kCellWords = 3;
    if (lines.size() < kCells || std::ranges::any_of(lines, [](const auto& line) { return line.size() > kCellWords; })) return false;
    std::set<std::vector<std::string>> values(lines.begin(), lines.end());
    return 2 * values.size() <= lines.size();
}

// The sentences printed on a page: cut after a full stop, a question or exclamation mark, or at a
// blank line; those of four words or more (shorter ones prove nothing about order). A column of a
// table of labels and values, run together by the truth's order, is none, nor a column of a
// table's repeated cells.
std::vector<std::vector<std::string>> sentences_of(const std::string& truth, const std::string& layout = {}) {
    std::vector<std::vector<std::string>> sentences;
    std::string current;
    auto close = [&](bool end_mark) {
        auto words = tokens(current);
        if (words.size() >= 4 && words.size() <= 80 && !labels_and_values(current, layout) &&
            (end_mark || !table_column(current)))
            sentences.push_back(std::move(words));
        current.clear();
    };
    for (size_t i = 0; i < truth.size(); ++i) {
        current += truth[i];
        bool end_mark = (truth[i] == '.' || truth[i] == '?' || truth[i] == '!') &&
                        (i + 1 == truth.size() || truth[i + 1] == ' ' || truth[i + 1] == '\n');
        bool blank_line = truth[i] == '\n' && i + 1 < truth.size() && truth[i + 1] == '\n';
        if (end_mark || blank_line) close(end_mark);
    }
    close(false);
    return sentences;
}

// How many of the sentences wanted (ids, in the command's order) the sentences found (ids, in
// the order of the places they stand in the reading) hold in the same order: the longest sequence
// common to both. A sentence printed more than once (a manual's "This is not set with -Wall."
// under each option) is matched to whichever of its places keeps the order, so one misread
// breaks one sentence there and moves no other out of order.
size_t kept_in_order(const std::vector<size_t>& wanted, const std::vector<size_t>& found) {
    std::vector<size_t> row(found.size() + 1, 0), next(found.size() + 1, 0);
    for (size_t w : wanted) {
        for (size_t j = 0; j < found.size(); ++j) next[j + 1] = w == found[j] ? row[j] + 1 : std::max(row[j + 1], next[j]);
        std::swap(row, next);
    }
    return row.back();
}

// Each line's words, as compared.
std::vector<std::vector<std::string>> lines_of(const std::string& text) {
    std::vector<std::vector<std::string>> lines;
    for (size_t start = 0; start <= text.size();) {
        size_t end = std::min(text.find('\n', start), text.size());
        if (auto words = tokens(std::string_view(text).substr(start, end - start)); !words.empty()) lines.push_back(std::move(words));
        start = end + 1;
    }
    return lines;
}

// A reading's words with the numbers that end its lines left out, where the page prints them: a
// table of contents read whole keeps each entry's page number at its line's end, where the page's
// own text sets the numbers apart and runs two entries on as one "sentence". `at` maps each word
// kept to its place among all the reading's words.
struct Unnumbered {
    std::vector<std::string> words;
    std::vector<size_t> at;
};
Unnumbered without_line_end_numbers(const std::string& text, const std::map<std::string, size_t>& printed) {
    Unnumbered kept;
    size_t place = 0;
    for (const auto& line : lines_of(text))
        for (size_t i = 0; i < line.size(); ++i, ++place) {
            bool number = std::ranges::all_of(line[i], [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
            if (i + 1 == line.size() && i > 0 && number && printed.contains(line[i])) continue;
            kept.words.push_back(line[i]);
            kept.at.push_back(place);
        }
    return kept;
}

// Whether one line holds `first` and, after it, `last`.
bool on_one_line(const std::vector<std::vector<std::string>>& lines, const std::string& first, const std::string& last) {
    return std::ranges::any_of(lines, [&](const std::vector<std::string>& line) {
        auto at = std::ranges::find(line, first);
        return at != line.end() && std::find(at + 1, line.end(), last) != line.end();
    });
}

// A page without text answers that it holds none, or is named unread; a refusal of the picture as
// turned, tilted or too poor to read says something untrue of it, and fails.
bool says_no_text(const Reading& reading) {
    const auto& e = reading.error;
    return e.find("no text was found") != std::string::npos || e.find("no text could be read") != std::string::npos ||
           e.find("could not be read") != std::string::npos;
}

// A CSV file's cells, a space between cells and a line break between rows.
std::string cells_of(const std::string& csv) {
    std::string text;
    bool quoted = false;
    for (size_t i = 0; i < csv.size(); ++i) {
        char c = csv[i];
        if (c == '"') {
            if (quoted && i + 1 < csv.size() && csv[i + 1] == '"') text += csv[++i];
            else quoted = !quoted;
        } else {
            text += c == ',' && !quoted ? ' ' : c;
        }
    }
    return text;
}

std::string excerpt(const std::string& text) { return text.size() > 700 ? text.substr(0, 700) + " …" : text; }

Json call_json(TestApp& app, const std::string& command, Json args, std::string& error) {
    auto answer = app.call(command, std::move(args), std::chrono::minutes(10));
    if (!answer) {
        error = answer.error().message;
        return Json::object();
    }
    return *answer;
}

Reading by_helper(const fs::path& picture, bool words) {
    Reading r{words ? "ocr --words" : "ocr", {}, {}, false, 0};
    std::vector<std::string> argv{trellick_path().string(), "ocr", picture.string(), "--lang", "en"};
    if (words) argv.push_back("--words");
    WorkClock clock;
    auto run = run_program(argv, std::chrono::minutes(10));
    r.cpu = clock.elapsed().count();
    auto answer = last_json_line(run.out);
    if (run.exit_code != 0 || answer.contains("error")) {
        r.error = answer.value("error", run.err.empty() ? "exit status " + std::to_string(run.exit_code) : run.err);
        return r;
    }
    if (!words) {
        r.text = answer.value("text", "");
        return r;
    }
    // The words in the order given, a line break where the reading moves to a new line.
    double last_y = -1;
    for (const auto& w : answer.value("words", Json::array())) {
        double y = w.value("y", 0.0), h = w.value("h", 0.0);
        if (last_y >= 0) r.text += std::abs(y - last_y) > h / 2 ? "\n" : " ";
        r.text += w.value("t", "");
        last_y = y;
    }
    return r;
}

}  // namespace

std::vector<std::string> tokens(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : spell_ligatures(text)) {
        auto u = static_cast<unsigned char>(c);
        // A bar stands between words, never in one: "no|summary|yes" set in a typewriter face
        // reads with or without spaces around the bars.
        if (u < 0x80 && (std::isspace(u) || c == '|')) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else if (u < 0x80 && std::isalnum(u)) {
            word += static_cast<char>(std::tolower(u));
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

Reference command_reading(const fs::path& picture) {
    WorkClock clock;
    auto run = run_program({"env", "OMP_THREAD_LIMIT=1", "tesseract", picture.string(), "-", "-l", "eng"}, std::chrono::minutes(10));
    Reference reference{run.out, clock.elapsed().count()};
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return reference;
}

Verdict judge(const Reading& reading, const Reference& reference, const Page& page, bool amounts_only) {
    Verdict v;
    v.ratio = reading.cpu / std::max(reference.cpu, 0.01);
    std::vector<std::string> faults;
    if (reading.cpu > kTimes * reference.cpu + kSlack)
        faults.push_back("took " + std::to_string(reading.cpu).substr(0, 5) + " s of processor time");
    auto ours = tokens(reading.text);
    if (page.truth.empty()) {
        if (!ours.empty()) faults.push_back("read " + std::to_string(ours.size()) + " words from a page without text");
        else if (!reading.error.empty() && !says_no_text(reading)) faults.push_back("refused: " + reading.error);
    } else {
        if (!reading.error.empty()) faults.push_back("refused: " + reading.error);
        // The command's words that are printed on the page: a speck of grain or a rule it reads as
        // a letter or two is none of them, and a lone letter proves nothing either way.
        auto printed = counted(tokens(page.truth)), have = counted(ours);
        std::map<std::string, size_t> required;
        if (amounts_only) {
            for (const auto& amount : amounts_in(reference.text))
                for (const auto& w : tokens(amount)) ++required[w];
        } else {
            for (const auto& w : tokens(reference.text))
                if (w.size() > 1) ++required[w];
        }
        std::string lost;
        for (auto& [w, n] : required) {
            n = std::min(n, printed.contains(w) ? printed[w] : 0);
            v.required += n;
            size_t kept = std::min(n, have.contains(w) ? have[w] : 0);
            v.held += kept;
            if (kept < n && lost.size() < 80) lost += " " + w;
        }
        // One word in a hundred: the two readings may split or join a word differently (a hyphen at
        // a line's end, a dotted leader running into its page number).
        if (v.required - v.held > v.required / 100)
            faults.push_back("lost " + std::to_string(v.required - v.held) + " of the command's " + std::to_string(v.required) +
                             " words (" + lost.substr(1) + ")");
        if (page.prose && !amounts_only) {
            auto theirs = tokens(reference.text);
            std::vector<std::pair<size_t, std::vector<std::string>>> read_whole;
            // A sentence a page prints twice (a manual's "src and dst may be equal" under each
            // function) is found a second time after its first, in both readings.
            std::map<std::vector<std::string>, size_t> next_theirs;
            for (auto& s : sentences_of(page.truth, page.layout))
                if (auto at = find_run(theirs, s, next_theirs[s]); at != std::string::npos) {
                    next_theirs[s] = at + 1;
                    read_whole.emplace_back(at, std::move(s));
                }
            std::sort(read_whole.begin(), read_whole.end());
            // Every place the reading holds each sentence, an entry of a table of contents also
            // where its line ends in its page number.
            const auto unnumbered = without_line_end_numbers(reading.text, printed);
            std::map<std::vector<std::string>, size_t> id_of;  // ids in the command's order
            std::vector<size_t> wanted;
            for (const auto& [at, s] : read_whole) wanted.push_back(id_of.try_emplace(s, id_of.size()).first->second);
            std::vector<std::pair<size_t, size_t>> found;  // place, id
            std::vector<size_t> places_of(id_of.size(), 0);
            for (const auto& [s, id] : id_of) {
                std::set<size_t> places;
                for (size_t p = find_run(ours, s); p != std::string::npos; p = find_run(ours, s, p + 1)) places.insert(p);
                for (size_t p = find_run(unnumbered.words, s); p != std::string::npos; p = find_run(unnumbered.words, s, p + 1))
                    places.insert(unnumbered.at[p]);
                for (size_t p : places) found.emplace_back(p, id);
                places_of[id] = places.size();
            }
            // Two sentences found at one place (a short one that a longer one begins with: "Returns:
            // The maximum number of thread workers." beside "Returns the maximum number of thread
            // workers or -1 ...") stand in the command's order with each other.
            std::sort(found.begin(), found.end());
            std::string broken;
            std::vector<size_t> found_ids;
            for (const auto& [p, id] : found) found_ids.push_back(id);
            for (size_t i = 0; i < wanted.size(); ++i) {
                if (places_of[wanted[i]] > 0) {
                    --places_of[wanted[i]];
                    ++v.whole;
                } else if (broken.empty()) {
                    for (const auto& w : read_whole[i].second) broken += (broken.empty() ? "" : " ") + w;
                }
            }
            v.sentences = read_whole.size();
            v.ordered = kept_in_order(wanted, found_ids);
            if (v.whole < v.sentences)
                faults.push_back(std::to_string(v.sentences - v.whole) + " of " + std::to_string(v.sentences) + " sentences broken (\"" +
                                 broken + "\")");
            if (v.ordered < v.whole) faults.push_back(std::to_string(v.whole - v.ordered) + " sentences out of order");
        }
    }
    if (page.rows && !amounts_only && !page.truth.empty()) {
        auto theirs = lines_of(reference.text), mine = lines_of(reading.text);
        std::string split;
        for (const auto& row : lines_of(page.truth)) {
            if (row.size() < 2 || !on_one_line(theirs, row.front(), row.back())) continue;
            ++v.rows;
            if (on_one_line(mine, row.front(), row.back())) ++v.kept;
            else if (split.empty()) split = row.front() + " … " + row.back();
        }
        if (v.kept < v.rows)
            faults.push_back(std::to_string(v.rows - v.kept) + " of the " + std::to_string(v.rows) + " rows the command reads as one line split (" +
                             split + ")");
    }
    v.pass = faults.empty();
    for (const auto& f : faults) v.why += (v.why.empty() ? "" : "; ") + f;
    return v;
}

std::string path_name(Path path) {
    switch (path) {
        case Path::ocr: return "ocr";
        case Path::ocr_words: return "ocr --words";
        case Path::ocr_image: return "ocr_image";
        case Path::searchable_copy: return "searchable copy";
        case Path::convert_document: return "convert_document";
        case Path::extract_data: return "extract_data";
    }
    return "?";
}

std::vector<Reading> read_every_way(TestApp& app, const fs::path& picture, const fs::path& dir, const std::vector<Path>& paths) {
    std::vector<Reading> readings;
    fs::path scan = dir / "scan.pdf";
    bool scanned = false;
    auto make_scan = [&] {
        if (scanned) return;
        scanned = true;
        auto run = run_program({trellick_path().string(), "images-to-pdf", "--inputs", picture.string(), "--out", scan.string()});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    };
    for (Path path : paths) {
        Reading r{path_name(path), {}, {}, false, 0};
        switch (path) {
            case Path::ocr: r = by_helper(picture, false); break;
            case Path::ocr_words: r = by_helper(picture, true); break;
            case Path::ocr_image: {
                WorkClock clock;
                auto answer = call_json(app, "ocr_image", {{"path", picture.string()}, {"lang", "en"}}, r.error);
                r.cpu = clock.elapsed().count();
                r.text = answer.value("text", "");
                break;
            }
            case Path::searchable_copy: {
                make_scan();
                WorkClock clock;
                auto answer = call_json(app, "pdf_operation",
                                        {{"op", "ocr"}, {"inputs", {scan.string()}}, {"arg", "en"}, {"outDir", (dir / "copies").string()}},
                                        r.error);
                r.cpu = clock.elapsed().count();
                r.unread = answer.value("note", "").find("could not be read") != std::string::npos;
                if (answer.contains("files") && !answer["files"].empty())
                    r.text = run_program({"pdftotext", "-raw", answer["files"][0].get<std::string>(), "-"}).out;
                break;
            }
            case Path::convert_document: {
                make_scan();
                WorkClock clock;
                auto answer = call_json(app, "convert_document", {{"path", scan.string()}}, r.error);
                r.cpu = clock.elapsed().count();
                std::string markdown = answer.value("markdown", "");
                r.unread = markdown.find("could not be read") != std::string::npos;
                // The title line is the file's name, not the page's text.
                if (markdown.starts_with("# ")) markdown.erase(0, std::min(markdown.size(), markdown.find('\n')));
                r.text = markdown;
                break;
            }
            case Path::extract_data: {
                WorkClock clock;
                auto answer = call_json(app, "extract_data",
                                        {{"inputs", {picture.string()}}, {"mode", "table"}, {"outDir", (dir / "tables").string()}}, r.error);
                r.cpu = clock.elapsed().count();
                if (answer.contains("file")) r.text = cells_of(read_text(answer["file"].get<std::string>()));
                break;
            }
        }
        if (r.unread && r.error.empty()) r.error = "could not be read";
        readings.push_back(std::move(r));
    }
    return readings;
}

void report(const std::string& row, const Reading& reading, const Verdict& verdict) {
    char head[256];
    std::snprintf(head, sizeof head, "%-30s | %-16s | words %4zu/%-4zu | sentences %2zu/%-2zu in order %2zu | %6.2f s, %5.2f x | ", row.c_str(),
                  reading.path.c_str(), verdict.held, verdict.required, verdict.whole, verdict.sentences, verdict.ordered, reading.cpu,
                  verdict.ratio);
    std::string line = std::string(head) + (verdict.pass ? "pass" : "FAIL: " + verdict.why) + "\n";
    std::cout << line << std::flush;
    if (const char* table = std::getenv("RECOGNITION_TABLE"); table && *table) {
        // One write of one line: rows running side by side never interleave within a line.
        int fd = ::open(table, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
            ::close(fd);
        }
    }
}

namespace {

// Pages on which recognition still reads less than the command, and why. Such a row is measured
// and printed like every other; when it falls short only in the way named here it counts as
// skipped, with its reason, never as passed. Any other shortfall fails.
// None is named today.
std::string known_shortfall(const std::string& /*row*/, const Reading& /*reading*/, const Verdict& /*verdict*/) {
    return {};
}

}  // namespace

void expect_every_way(const std::string& row, const std::vector<Reading>& readings, const Reference& reference, const Page& page) {
    std::string skipped;
    for (const auto& reading : readings) {
        auto verdict = judge(reading, reference, page, reading.path == "extract_data");
        report(row, reading, verdict);
        if (!verdict.pass) {
            if (auto known = known_shortfall(row, reading, verdict); !known.empty()) {
                skipped += (skipped.empty() ? "" : "; ") + reading.path + ": " + known + " (" + verdict.why + ")";
                continue;
            }
        }
        EXPECT_TRUE(verdict.pass) << row << " through " << reading.path << ": " << verdict.why << "\nours (" << reading.cpu
                                  << " s):\n" << excerpt(reading.text) << "\nthe command's (" << reference.cpu << " s):\n"
                                  << excerpt(reference.text);
    }
    if (!skipped.empty() && !::testing::Test::HasFailure()) GTEST_SKIP() << "reads less than the command: " << skipped;
}

}  // namespace harlum::test::recognition
