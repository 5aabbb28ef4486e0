// Every command, route and folder automation that writes a file where its caller says, given a
// folder of the vault spelled three ways (as the vault is found, through "..", "//" and "./", and
// by its real path while the home is reached through a link): with the folder linked out of the
// vault, with the file's own name a link out of it, and with the folder swapped for such a link
// after each step of the job, nothing lands outside (no file, no folder) and a refusal says why.
// The table is checked against the command, route and action tables: a new command that takes a
// path, a new route or a new action has to be named below, as a writer or as one that is not.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <set>

#include "app/registry.hpp"
#include "documents/photo_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "vault_fixture.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// Argument keys through which a caller names a file or a folder.
bool names_a_place(const std::string& key) {
    static const std::set<std::string> keys{"path", "paths", "inputs", "outDir", "image", "mask", "file", "folder", "dir"};
    return keys.contains(key);
}

// Commands that take a path but write nothing at a place it names: they read it, or write only
// into the vault's own folders through the note writers' walk (their own table covers those).
const std::set<std::string> kWritesElsewhere{
    "audio_peaks",    "convert_document", "denoise_audio", "file_preview", "ocr_image",       "photo_blur",
    "photo_depth",    "photo_erase",      "photo_select",  "photo_upscale", "quick_look",     "read_note",
    "read_text",      "remove_background", "remove_fillers", "reveal_path", "screen_ask",     "separate_vocals",
    "transcribe_file", "voice_enroll",    "list_notes",    "notes_list",   "save_note",       "notes_clip_url",
    "notes_create",   "notes_move",       "transcribe_with_speakers",
};
// Routes that write no file at a place their caller names.
const std::set<std::string> kRoutesWritingElsewhere{
    "/v1/embeddings",  "/v1/audio/speech", "/harlum/summarize", "/harlum/templates", "/harlum/snippets/expand",
    "/harlum/text/code", "/harlum/privacy", "/harlum/upscale", "/harlum/screen-record",
};
// Folder actions whose output is not beside the file: a note (through the note writers), an
// attachment, or none on this computer.
const std::set<std::string> kActionsWritingElsewhere{"transcribe", "denoise", "cutout"};

std::vector<std::string> hidden_names(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        auto name = it->path().filename().string();
        if (name.starts_with(".") && name != ".harlum") out.push_back(it->path().string());
    }
    return out;
}

// The files an answer names: "files", "file", or the answer itself.
std::vector<std::string> answered_files(const Json& answer) {
    std::vector<std::string> out;
    if (answer.is_string()) out.push_back(answer.get<std::string>());
    if (answer.is_object() && answer.contains("file") && answer["file"].is_string()) out.push_back(answer["file"].get<std::string>());
    if (answer.is_object() && answer.contains("files"))
        for (const auto& f : answer["files"]) out.push_back(f.get<std::string>());
    return out;
}

struct OutputWriter {
    std::string name;        // the command, route or action, and what it makes
    std::string table_name;  // as its table names it
    // The file it makes or replaces, below the vault's "Inbox" folder.
    std::string final_file;
    bool replaces = false;  // a final name that links out is then refused (else passed over)
    // Runs the job with the vault's "Inbox" folder spelled as `inbox`.
    std::function<Result<Json>(const fs::path& inbox)> run;
};

class VaultOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        outside = v.home / "outside";
        write_text(outside / "kept.txt", "private\n");
        inputs = v.home / "inputs";
        fs::create_directories(inputs);
        write_text(inputs / "a.md", "# Title\n\nSome words.\n");
        write_text_pdf(inputs / "doc.pdf", {words_page(1, 3), words_page(2, 3)});
        write_text_pdf(inputs / "two.pdf", {words_page(3, 2)});
        save_picture(make_picture(24, 16, 3, [](auto x, auto y, auto c) { return (x * 9 + y * 5 + c * 70) % 256; }),
                     inputs / "p.png");
        write_signature_png(inputs / "sign.png", 40, 12);
        // The automations' inputs lie in the watched folder; a copy outside is what a link to it finds.
        for (const auto& name : {"in.html", "in.png", "in.pdf"}) fs::copy_file(source_of(name), outside / name);
        before = snapshot(outside);
        elsewhere = v.home / "elsewhere";
        fs::create_directories(elsewhere);
    }
    void TearDown() override { set_vault_walk_observer(nullptr); }

    fs::path source_of(const std::string& name) {
        if (name == "in.html") {
            write_text(inputs / "in.html", "<html><body><h1>Page</h1><p>Text.</p></body></html>");
            return inputs / "in.html";
        }
        return name == "in.png" ? inputs / "p.png" : inputs / "doc.pdf";
    }
    // Lays out the watched folder's inputs and takes away what an earlier run made.
    void prepare() {
        auto inbox = v.root / "Inbox";
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(inbox, ec)) fs::remove_all(e.path());
        for (const auto& name : {"in.html", "in.png", "in.pdf"}) fs::copy_file(source_of(name), inbox / name);
    }

    void link_out() {
        auto at = v.root / "Inbox";
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(at, ec))) fs::rename(at, v.root / "aside");
        fs::create_directory_symlink(outside, at, ec);
    }
    void restore() {
        auto at = v.root / "Inbox";
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(at, ec))) fs::remove(at);
        if (fs::exists(v.root / "aside")) {
            fs::remove_all(at, ec);
            fs::rename(v.root / "aside", at);
        }
    }

    void expect_nothing_outside(const std::string& what) {
        EXPECT_EQ(snapshot(outside), before) << what << ": something landed outside the vault";
        auto left = hidden_names(v.root);
        EXPECT_TRUE(left.empty()) << what << ": a temporary stayed: " << left.front();
    }

    void check(const OutputWriter& w, const std::string& spelling, const fs::path& inbox) {
        SCOPED_TRACE(w.name + ", the folder spelled " + spelling);
        std::atomic<int> walks{0};
        prepare();
        set_vault_walk_observer([&](const fs::path&) { ++walks; });
        auto clean = w.run(inbox);
        set_vault_walk_observer(nullptr);
        ASSERT_TRUE(clean) << clean.error().message;
        ASSERT_GT(walks.load(), 0) << "the job never went through the vault walk";
        for (const auto& file : answered_files(*clean)) {
            auto real = fs::weakly_canonical(file);
            EXPECT_TRUE(path_is_within(real, fs::canonical(v.root))) << file << " is not in the vault";
            EXPECT_TRUE(fs::is_regular_file(real)) << file << " was not written";
        }
        expect_nothing_outside("a clean run");

        prepare();
        link_out();
        auto linked = w.run(inbox);
        restore();
        EXPECT_FALSE(linked) << "the folder linked outside: answered " << (linked ? linked->dump() : "");
        if (!linked) {
            EXPECT_EQ(linked.error().message, kEscapesVault) << "the folder linked outside";
        }
        expect_nothing_outside("the folder linked outside");

        prepare();
        auto at = v.root / "Inbox" / w.final_file;
        fs::create_directories(at.parent_path());
        std::error_code ec;
        fs::remove(at, ec);
        fs::create_symlink(outside / "kept.txt", at);
        auto final_link = w.run(inbox);
        if (w.replaces) {
            EXPECT_FALSE(final_link) << "its file linked outside: answered " << (final_link ? final_link->dump() : "");
            if (!final_link) {
                EXPECT_EQ(final_link.error().message, kEscapesVault) << "its file linked outside";
            }
        } else {
            EXPECT_TRUE(final_link) << "its name taken by a link: " << final_link.error().message;
        }
        expect_nothing_outside("its file linked outside");

        int outcomes[3] = {0, 0, 0};
        std::string otherwise;
        for (int step = 1; step <= walks.load(); ++step) {
            prepare();
            std::atomic<int> seen{0};
            set_vault_walk_observer([&, step](const fs::path&) {
                if (++seen == step) link_out();
            });
            auto r = w.run(inbox);
            set_vault_walk_observer(nullptr);
            restore();
            ++outcomes[r ? 0 : r.error().message == kEscapesVault ? 1 : 2];
            if (!r && r.error().message != kEscapesVault) otherwise = " (" + r.error().message + ")";
            expect_nothing_outside("the folder swapped for a link after step " + std::to_string(step));
        }
        std::cout << w.name << " (" << spelling << "): " << walks.load() << " steps; with a swap " << outcomes[0]
                  << " landed in the vault, " << outcomes[1] << " refused, " << outcomes[2] << " failed otherwise" << otherwise << "\n";
    }

    Result<Json> route(const std::string& path, Json body) {
        for (const auto& r : v.t.app().api_routes()) {
            if (r.path != path) continue;
            auto reply = r.handler(v.t.app(), body);
            auto answer = parse_json(reply.body);
            if (reply.status == 200 && answer) return *answer;
            if (answer && answer->contains("error")) return fail((*answer)["error"]["message"].get<std::string>());
            return fail("status " + std::to_string(reply.status) + ": " + reply.body);
        }
        return fail("no route " + path);
    }

    VaultFixture v;
    fs::path outside, inputs, elsewhere;
    std::map<std::string, std::string> before;
};

Json list_of(std::initializer_list<fs::path> paths) {
    Json out = Json::array();
    for (const auto& p : paths) out.push_back(p.string());
    return out;
}

}  // namespace

TEST_F(VaultOutputs, NoOutputLandsOutsideHoweverItsFolderIsSpelled) {
    auto call = [&](const std::string& command, std::function<Json(const fs::path&)> args) {
        return [this, command, args](const fs::path& inbox) { return v.t.call(command, args(inbox)); };
    };
    auto pdf_op = [&](const std::string& op, std::initializer_list<fs::path> in, std::optional<std::string> arg = std::nullopt) {
        Json inputs_json = list_of(in);
        return call("pdf_operation", [op, inputs_json, arg](const fs::path& inbox) {
            Json args{{"op", op}, {"inputs", inputs_json}, {"outDir", (inbox / "Made").string()}};
            if (arg) args["arg"] = *arg;
            return args;
        });
    };
    auto convert = [&](const fs::path& input, const std::string& target) {
        return call("convert_files", [input, target](const fs::path& inbox) {
            return Json{{"inputs", Json::array({input.string()})}, {"target", target}, {"outDir", (inbox / "Made").string()}};
        });
    };
    auto action = [&](const std::string& name, const std::string& input) {
        return call("automations_run", [name, input](const fs::path& inbox) { return Json{{"path", (inbox / input).string()}, {"action", name}}; });
    };
    auto a_route = [&](const std::string& path, std::function<Json(const fs::path&)> body) {
        return [this, path, body](const fs::path& inbox) { return route(path, body(inbox)); };
    };

    const std::vector<OutputWriter> writers = {
        {"save_text_file", "save_text_file", "s.md", true,
         call("save_text_file", [](const fs::path& inbox) { return Json{{"path", (inbox / "s.md").string()}, {"content", "text"}}; })},
        {"save_docx", "save_docx", "s.docx", true,
         call("save_docx", [](const fs::path& inbox) { return Json{{"path", (inbox / "s.docx").string()}, {"markdown", "# T"}}; })},
        {"convert_files to docx", "convert_files", "Made/a.docx", false, convert(inputs / "a.md", "docx")},
        {"convert_files to markdown", "convert_files", "Made/in.md", false, convert(inputs / "in.html", "md")},
        {"convert_files to pdf (the helper)", "convert_files", "Made/a.pdf", false, convert(inputs / "a.md", "pdf")},
        {"convert_files pages to pictures", "convert_files", "Made/doc-001.png", false, convert(inputs / "doc.pdf", "png")},
        {"convert_files shrink", "convert_files", "Made/p small.jpg", false, convert(inputs / "p.png", "small")},
        {"pdf_operation split", "pdf_operation", "Made/doc-001.pdf", false, pdf_op("split", {inputs / "doc.pdf"})},
        {"pdf_operation compress", "pdf_operation", "Made/doc.pdf", false, pdf_op("compress", {inputs / "doc.pdf"})},
        {"pdf_operation merge", "pdf_operation", "Made/doc.pdf", false, pdf_op("merge", {inputs / "doc.pdf", inputs / "two.pdf"})},
        {"pdf_operation pages", "pdf_operation", "Made/doc.pdf", false, pdf_op("pages", {inputs / "doc.pdf"}, "rotate:90")},
        {"pdf_operation protect", "pdf_operation", "Made/doc.pdf", false, pdf_op("protect", {inputs / "doc.pdf"}, "secret")},
        {"pdf_operation sign", "pdf_operation", "Made/doc.pdf", false,
         pdf_op("sign", {inputs / "doc.pdf"}, (inputs / "sign.png").string() + "|bottom-right|0.28|1")},
        {"extract_data", "extract_data", "Made/doc.csv", false, call("extract_data", [this](const fs::path& inbox) {
             return Json{{"inputs", list_of({inputs / "doc.pdf"})}, {"mode", "table"}, {"outDir", (inbox / "Made").string()}};
         })},
        {"POST /harlum/convert", "/harlum/convert", "Made/a.docx", false, a_route("/harlum/convert", [this](const fs::path& inbox) {
             return Json{{"inputs", (inputs / "a.md").string()}, {"target", "docx"}, {"out_dir", (inbox / "Made").string()}};
         })},
        {"POST /harlum/pdf", "/harlum/pdf", "Made/doc-001.pdf", false, a_route("/harlum/pdf", [this](const fs::path& inbox) {
             return Json{{"op", "split"}, {"inputs", (inputs / "doc.pdf").string()}, {"out_dir", (inbox / "Made").string()}};
         })},
        {"POST /harlum/extract", "/harlum/extract", "Made/doc.csv", false, a_route("/harlum/extract", [this](const fs::path& inbox) {
             return Json{{"inputs", (inputs / "doc.pdf").string()}, {"out_dir", (inbox / "Made").string()}};
         })},
        {"the convert action", "convert", "in.md", false, action("convert", "in.html")},
        {"the shrink action", "shrink", "in small.jpg", false, action("shrink", "in.png")},
        {"the extract action", "extract", "in.csv", false, action("extract", "in.pdf")},
        {"the searchable action", "searchable", "in searchable.pdf", false, action("searchable", "in.pdf")},
        {"automations_run", "automations_run", "in.md", false, action("convert", "in.html")},
    };

    // Every writer the tables hold is in the table above, and every other entry is named as not one.
    std::set<std::string> covered;
    for (const auto& w : writers) covered.insert(w.table_name);
    auto modules = collect_modules();
    for (const auto& c : modules.commands) {
        bool takes_place = std::any_of(c.keys.begin(), c.keys.end(), names_a_place);
        if (takes_place && !covered.contains(c.name) && !kWritesElsewhere.contains(c.name))
            ADD_FAILURE() << "the command " << c.name << " takes a path: add it to the writers or to kWritesElsewhere";
    }
    for (const auto& r : modules.api_routes)
        if (!covered.contains(r.path) && !kRoutesWritingElsewhere.contains(r.path))
            ADD_FAILURE() << "the route " << r.path << ": add it to the writers or to kRoutesWritingElsewhere";
    for (const auto& a : modules.automation_actions)
        if (!covered.contains(a.name) && !kActionsWritingElsewhere.contains(a.name))
            ADD_FAILURE() << "the action " << a.name << ": add it to the writers or to kActionsWritingElsewhere";

    // The three spellings of the vault's Inbox.
    const fs::path root = v.root;
    const fs::path up = root.parent_path();
    const fs::path dotted = fs::path(up.string() + "/../" + up.filename().string() + "//./" + root.filename().string() + "/Inbox");
    for (const auto& w : writers) {
        check(w, "plainly", root / "Inbox");
        check(w, "through ..", dotted);
    }
    // The home reached through a link: the vault is found below the link, the folder named by
    // its real path.
    fs::create_directory_symlink(v.home.home(), elsewhere / "home");
    v.home.env().set("HOME", (elsewhere / "home").string());
    ASSERT_NE(*vault_root(), root);
    for (const auto& w : writers) check(w, "by its real path, the home a link", root / "Inbox");
}

// Which spellings lead into the vault, and the path below the vault root they come to.
TEST_F(VaultOutputs, EverySpellingOfAVaultPathIsOne) {
    const fs::path root = v.root;
    const fs::path up = root.parent_path();
    fs::create_directories(root / "Projects");
    fs::create_directory_symlink(root / "Projects", elsewhere / "to-projects");
    fs::create_directory_symlink(outside, root / "Out");
    fs::create_directory_symlink(up, elsewhere / "up");
    struct Case {
        fs::path path;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {root / "Inbox/s.md", root / "Inbox/s.md"},
        {up / ".." / up.filename() / root.filename() / "Inbox" / "s.md", root / "Inbox/s.md"},
        {fs::path(root.string() + "//Inbox/./s.md"), root / "Inbox/s.md"},
        {elsewhere / "up" / root.filename() / "Inbox/new/s.md", root / "Inbox/new/s.md"},
        {elsewhere / "to-projects/s.md", root / "Projects/s.md"},
        // Below the vault folder links are the walk's: kept as they are, to be followed or refused.
        {root / "Out/s.md", root / "Out/s.md"},
        {root / "Inbox/../Daily/x.md", root / "Inbox/../Daily/x.md"},
        {root, root},
        {root / "../elsewhere/s.md", std::nullopt},
        {up / (root.filename().string() + "2") / "s.md", std::nullopt},
        {outside / "kept.txt", std::nullopt},
        {elsewhere / "to-nowhere/s.md", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = as_vault_path(c.path);
        EXPECT_EQ(got, c.expected) << c.path;
    }

    // The home reached through a link: the vault's real path is one of its spellings too.
    fs::create_directory_symlink(v.home.home(), elsewhere / "home");
    v.home.env().set("HOME", (elsewhere / "home").string());
    auto linked_root = *vault_root();
    EXPECT_EQ(as_vault_path(root / "Inbox/s.md"), linked_root / "Inbox/s.md");
    EXPECT_EQ(as_vault_path(linked_root / "Inbox/s.md"), linked_root / "Inbox/s.md");
}

// The note bound holds for a text written into the vault by any spelling; outside it does not.
TEST_F(VaultOutputs, TheNoteBoundHoldsHoweverTheVaultIsSpelled) {
    const fs::path up = v.root.parent_path();
    const fs::path dotted = up / ".." / up.filename() / v.root.filename() / "Inbox";
    std::string big(kMaxNoteBytes + 1, 'a');
    auto saved = v.t.call("save_text_file", {{"path", (dotted / "big.md").string()}, {"content", big}});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().is(ErrorKind::too_large)) << saved.error().message;
    EXPECT_FALSE(fs::exists(v.root / "Inbox/big.md"));
    write_text(inputs / "big.txt", big);
    auto converted = v.t.call("convert_files", {{"inputs", list_of({inputs / "big.txt"})}, {"target", "md"}, {"outDir", dotted.string()}});
    ASSERT_FALSE(converted);
    EXPECT_TRUE(converted.error().is(ErrorKind::too_large)) << converted.error().message;
    EXPECT_FALSE(fs::exists(v.root / "Inbox/big.md"));
    EXPECT_TRUE(v.t.call("save_text_file", {{"path", (elsewhere / "big.md").string()}, {"content", big}}));
    fs::remove(inputs / "big.txt");
    fs::remove(elsewhere / "big.md");
}
