// Every command that writes under the vault, run with each of its folders and its final file made
// a link to a place outside the vault, and with each folder swapped for such a link after every
// step of its job: nothing lands outside, and no hidden temporary stays, in the vault or outside.
// A writer added later belongs in the table below.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <iostream>
#include <map>
#include <thread>

#include "base/dates.hpp"
#include "documents/photo_fixtures.hpp"
#include "notes/embed_fixtures.hpp"
#include "screen/screen_recording.hpp"
#include "support/audio_fixtures.hpp"
#include "vault_fixture.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// Serves one page on 127.0.0.1 for the clipper.
class OnePage {
public:
    OnePage() {
        server_.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><head><title>Clipped</title></head><body><p>Words.</p></body></html>", "text/html");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(2ms);
    }
    ~OnePage() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

// A stand-in for the screen recorder (no X display here): it writes its movie through the path it
// is given and ends when the stop file appears.
constexpr const char* kRecorder = R"(#!/bin/sh
out=$3; stop=$5
echo "{\"event\":\"recording\",\"path\":\"$out\",\"width\":2,\"height\":2,\"mic\":false}"
printf movie > "$out"
while [ ! -e "$stop" ]; do sleep 0.05; done
rm -f "$stop"
echo "{\"path\":\"$out\",\"bytes\":5}"
)";

struct Writer {
    std::string name;
    std::vector<std::string> folders;  // below the vault, each written into or made by the job
    std::string final_file;            // the file it makes or replaces, where its name is known
    bool replaces = false;             // a final file that links outside is then refused
    std::function<void()> prepare;     // lays out what the job needs, before any link is made
    std::function<Result<Json>()> run;
};

// Hidden names a writer leaves while it works: ".<name>.partial-…", ".harlum-photo-….tmp", …
std::vector<std::string> hidden_temporaries(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        auto name = it->path().filename().string();
        bool hidden = name.starts_with(".") && name != ".harlum";
        if (hidden || name.find(".partial-") != std::string::npos || name.find(".part-") != std::string::npos ||
            name.ends_with(".tmp"))
            out.push_back(it->path().string());
    }
    return out;
}

class VaultWriters : public ::testing::Test {
protected:
    void SetUp() override {
        outside = v.home / "outside";
        write_text(outside / "kept.txt", "private\n");
        inputs = v.home / "inputs";
        fs::create_directories(inputs);
        before = snapshot(outside);
    }
    void TearDown() override {
        set_vault_walk_observer(nullptr);
        set_screen_recorder_program(std::nullopt);
        set_screen_record_start_wait(40s);
    }

    // Puts a link to the folder outside at `rel`, the real folder moved aside inside the vault.
    void link_out(const std::string& rel) {
        auto at = v.root / rel;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(at, ec))) fs::rename(at, aside(rel), ec);
        fs::create_directory_symlink(outside, at, ec);
    }
    // Undoes link_out (or a swap made during a job), whatever the job left at `rel`.
    void restore(const std::string& rel) {
        auto at = v.root / rel;
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(at, ec))) fs::remove(at);
        if (fs::exists(aside(rel))) {
            fs::remove_all(at, ec);
            fs::rename(aside(rel), at);
        }
    }
    fs::path aside(const std::string& rel) {
        std::string name = rel;
        std::replace(name.begin(), name.end(), '/', '-');
        if (name.starts_with(".")) name.erase(0, 1);
        return v.root / ("aside " + name);
    }

    // Outside unchanged and no temporaries anywhere, after `what`.
    void expect_nothing_outside(const std::string& what) {
        EXPECT_EQ(snapshot(outside), before) << what << ": something landed outside the vault";
        auto left = hidden_temporaries(v.root);
        auto outside_left = hidden_temporaries(outside);
        left.insert(left.end(), outside_left.begin(), outside_left.end());
        EXPECT_TRUE(left.empty()) << what << ": a temporary stayed: " << left.front();
    }

    void check(const Writer& w) {
        SCOPED_TRACE(w.name);
        // A clean run first, to count the steps of the job at which a swap is staged below.
        std::atomic<int> walks{0};
        w.prepare();
        set_vault_walk_observer([&](const fs::path&) { ++walks; });
        auto clean = w.run();
        set_vault_walk_observer(nullptr);
        ASSERT_TRUE(clean) << clean.error().message;
        ASSERT_GT(walks.load(), 0) << "the job never went through the vault walk";
        expect_nothing_outside("a clean run");

        for (const auto& folder : w.folders) {
            w.prepare();
            link_out(folder);
            auto r = w.run();
            restore(folder);
            EXPECT_FALSE(r) << folder << " linked outside: answered " << (r ? r->dump() : "");
            if (!r) {
                EXPECT_EQ(r.error().message, kEscapesVault) << folder << " linked outside";
            }
            expect_nothing_outside(folder + " linked outside");
        }
        if (!w.final_file.empty()) {
            w.prepare();
            auto at = v.root / w.final_file;
            std::error_code ec;
            if (fs::exists(fs::symlink_status(at, ec))) fs::rename(at, aside("final"));
            fs::create_directories(at.parent_path());
            fs::create_symlink(outside / "kept.txt", at);
            auto r = w.run();
            fs::remove(at, ec);
            if (fs::exists(fs::symlink_status(aside("final"), ec))) fs::rename(aside("final"), at);
            if (w.replaces) {
                EXPECT_FALSE(r) << "its file linked outside: answered " << (r ? r->dump() : "");
                if (!r) {
                    EXPECT_EQ(r.error().message, kEscapesVault) << "its file linked outside";
                }
            }
            expect_nothing_outside("its file linked outside");
        }
        // The swap after each step of the job in turn: it lands in the folder it reached, or is
        // refused, or fails otherwise; never outside.
        int outcomes[3] = {0, 0, 0};
        for (const auto& folder : w.folders)
            for (int step = 1; step <= walks.load(); ++step) {
                w.prepare();
                std::atomic<int> seen{0};
                set_vault_walk_observer([&, folder, step](const fs::path&) {
                    if (++seen == step) link_out(folder);
                });
                auto r = w.run();
                set_vault_walk_observer(nullptr);
                restore(folder);
                ++outcomes[r ? 0 : r.error().message == kEscapesVault ? 1 : 2];
                expect_nothing_outside(folder + " swapped for a link after step " + std::to_string(step));
            }
        std::cout << w.name << ": " << walks.load() << " steps; with a swap " << outcomes[0] << " landed in the vault, "
                  << outcomes[1] << " refused, " << outcomes[2] << " failed otherwise\n";
    }

    VaultFixture v;
    fs::path outside, inputs;
    std::map<std::string, std::string> before;
};

Result<Json> screen_recording(TestApp& t) {
    auto started = t.call("screen_record_start");
    if (!started) return started;
    TRY(t.call("screen_record_stop"));
    return started;
}

}  // namespace

TEST_F(VaultWriters, NoWriterLandsOutsideOrLeavesATemporary) {
    auto note = [&](const std::string& rel) {
        return [this, rel] {
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(v.root / rel, ec))) v.note(rel, "# Note\n");
        };
    };
    auto nothing = [] {};
    auto call = [&](const std::string& command, Json args) {
        return [this, command, args] { return v.t.call(command, args); };
    };
    std::string today = "Daily/" + daily_note_path(v.root, dates::local_now()).filename().string();

    auto sample = tone_wav(inputs / "voice.wav", 2, 16000, 1);
    install_onnx_engine();
    install_photo_pack("model.upscale", {{"realesrgan_x4plus.onnx", "upscale"}});
    install_photo_pack("model.depth-small", {{"onnx/model.onnx", "depth"}});
    save_picture(make_picture(24, 16, 3, [](auto x, auto y, auto c) { return (x * 9 + y * 5 + c * 70) % 256; }), inputs / "p.png");
    OnePage page;
    write_text(inputs / "recorder.sh", kRecorder);
    fs::permissions(inputs / "recorder.sh", fs::perms::owner_all);
    set_screen_recorder_program(inputs / "recorder.sh");
    set_screen_record_start_wait(20s);
    Json chat = Json::array({Json{{"role", "user"}, {"content", "hello"}}});

    const Writer writers[] = {
        {"notes_write", {"Inbox"}, "Inbox/w.md", true, nothing, call("notes_write", {{"rel", "Inbox/w.md"}, {"body", "text"}})},
        {"notes_append", {"Inbox"}, "Inbox/a.md", true, note("Inbox/a.md"), call("notes_append", {{"rel", "Inbox/a.md"}, {"text", "more"}})},
        {"notes_create (a meeting's notes)", {"Meetings"}, "Meetings/Minutes.md", false, nothing,
         call("notes_create", {{"folder", "Meetings"}, {"title", "Minutes"}, {"body", "said"}})},
        {"notes_daily", {"Daily"}, today, true, [&] { fs::remove(v.root / today); }, call("notes_daily", Json::object())},
        {"save_note", {"Inbox"}, "", false, nothing, call("save_note", {{"folder", "Inbox"}, {"title", "quick"}, {"body", "b"}})},
        {"notes_clip_url", {"Inbox"}, "", false, nothing, call("notes_clip_url", {{"url", page.url()}})},
        {"notes_rename", {"Inbox"}, "Inbox/renamed.md", false, note("Inbox/r.md"),
         call("notes_rename", {{"rel", "Inbox/r.md"}, {"title", "renamed"}})},
        {"notes_move", {"Projects"}, "Projects/m.md", false, note("Inbox/m.md"), call("notes_move", {{"rel", "Inbox/m.md"}, {"folder", "Projects"}})},
        {"notes_trash", {".harlum", ".harlum/trash"}, "", false, note("Inbox/t.md"), call("notes_trash", {{"rel", "Inbox/t.md"}})},
        {"notes_toggle_pin", {".harlum"}, ".harlum/meta.json", true, note("Inbox/p.md"), call("notes_toggle_pin", {{"rel", "Inbox/p.md"}})},
        {"chats_save", {".harlum", ".harlum/chats"}, ".harlum/chats/c9.json", true, nothing,
         call("chats_save", {{"id", "c9"}, {"model", "m"}, {"messages", chat}})},
        {"voice_enroll", {".harlum", ".harlum/voices"}, ".harlum/voices/v.wav", true, nothing,
         call("voice_enroll", {{"name", "v"}, {"path", sample.string()}})},
        {"tts_to_file", {"Attachments"}, "", false, nothing, call("tts_to_file", {{"text", "Hello there"}, {"engine", "apple"}})},
        {"photo_upscale", {"Attachments"}, "", false, nothing, call("photo_upscale", {{"image", (inputs / "p.png").string()}})},
        {"photo_blur", {"Attachments"}, "", false, nothing,
         call("photo_blur", {{"image", (inputs / "p.png").string()}, {"x", 0.5}, {"y", 0.5}, {"strength", 0.5}})},
        {"screen recording", {"Recordings"}, "", false, nothing, [&] { return screen_recording(v.t); }},
    };
    for (const auto& w : writers) check(w);
}

// A chat file that links out of the vault is neither read nor written; the link alone is deleted.
TEST_F(VaultWriters, ChatsLeadingOutsideAreRefused) {
    Json chat = Json::array({Json{{"role", "user"}, {"content", "hello"}}});
    ASSERT_TRUE(v.t.call("chats_save", {{"id", "c1"}, {"model", "m"}, {"messages", chat}}));
    write_text(outside / "c9.json", v.text(".harlum/chats/c1.json"));
    before = snapshot(outside);
    fs::create_symlink(outside / "c9.json", v.root / ".harlum/chats/c9.json");

    EXPECT_EQ(v.error("chats_read", {{"id", "c9"}}), kEscapesVault);
    EXPECT_EQ(v.error("chats_save", {{"id", "c9"}, {"model", "m"}, {"messages", chat}}), kEscapesVault);
    EXPECT_EQ(v.error("chats_rename", {{"id", "c9"}, {"title", "t"}}), kEscapesVault);
    auto listed = v.ok("chats_list");
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["id"], "c1");
    v.ok("chats_delete", {{"id", "c9"}});
    EXPECT_FALSE(fs::exists(fs::symlink_status(v.root / ".harlum/chats/c9.json")));
    expect_nothing_outside("a chat linked outside");

    // A chat that links to another file inside the vault is read and written through.
    fs::create_symlink("c1.json", v.root / ".harlum/chats/c2.json");
    EXPECT_EQ(v.ok("chats_read", {{"id", "c2"}})["id"], "c1");
}
