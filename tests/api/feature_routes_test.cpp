// The routes that hand a request to another module's function, against the real server: speech
// by the real espeak-ng voice of build/trellick, embeddings by the notes embedder (a fixture ONNX
// model on the real runtime), the model list following that embedder, the PDF toolbox and the
// privacy report; and the "searchable" automation action on a scanned PDF.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <set>
#include <thread>

#include "privacy/privacy.hpp"
#include "api/raw_http.hpp"
#include "app/app.hpp"
#include "base/process.hpp"
#include "base/temp_files.hpp"
#include "engines/packs.hpp"
#include "notes/embed_fixtures.hpp"
#include "support/pdf_fixtures.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

std::vector<std::string> model_ids(const Json& list) {
    std::vector<std::string> ids;
    for (const auto& m : list["data"]) ids.push_back(m["id"].get<std::string>());
    return ids;
}

struct FeatureRoutes : ::testing::Test {
    TempHome home;
    TestApp t;
    std::uint16_t port = 0;
    std::string token;

    void SetUp() override {
        auto status = t.call("api_apply", Json{{"enabled", true}, {"port", 0}, {"regenerate", false}});
        ASSERT_TRUE(status) << status.error().message;
        port = (*status)["running"].get<std::uint16_t>();
        token = (*status)["token"].get<std::string>();
    }
    RawReply ask(const std::string& method, const std::string& path, const std::string& body = "") const {
        std::string raw = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n";
        if (method == "POST")
            raw += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        auto r = raw_request(port, raw + "\r\n" + body);
        EXPECT_TRUE(r) << method << " " << path;
        return r.value_or(RawReply{});
    }
    Json ask_json(const std::string& method, const std::string& path, const std::string& body = "") const {
        auto r = ask(method, path, body);
        auto json = parse_json(r.body);
        EXPECT_TRUE(json) << r.body;
        return json ? Json{{"status", r.status}, {"body", *json}} : Json{{"status", r.status}};
    }
    // The model list's ids, asked again for up to 5 s until they are `expected`: the server learns
    // of a change in the packs folders when its event loop wakes to their watch, just after it.
    std::vector<std::string> model_ids_until(const std::vector<std::string>& expected) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            auto r = ask("GET", "/v1/models");
            auto list = parse_json(r.body);
            auto ids = r.status == 200 && list ? model_ids(*list) : std::vector<std::string>{};
            if (ids == expected || std::chrono::steady_clock::now() >= deadline) return ids;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

std::string error_body(const std::string& message) {
    return R"({"error":{"message":")" + message + R"(","type":"invalid_request_error"}})";
}

std::vector<float> floats_of_base64(const std::string& text) {
    static const std::string kTable = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        auto at = kTable.find(c);
        if (at == std::string::npos) break;
        acc = (acc << 6) | static_cast<std::uint32_t>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);  // little-endian, as this machine
    return out;
}

std::vector<fs::path> speech_leftovers() {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(scratch_dir().value(), ec))
        if (e.path().filename().string().starts_with("api-speech")) out.push_back(e.path());
    return out;
}

}  // namespace

TEST_F(FeatureRoutes, SpeechAnswersTheSpokenWav) {
    auto r = ask("POST", "/v1/audio/speech", R"({"input":"hello from the local interface","voice":"alloy","speed":1.5})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.head.find("Content-Type: audio/wav"), std::string::npos) << r.head;
    ASSERT_GT(r.body.size(), 44u + 8000u);  // more than a header: a fraction of a second of sound
    EXPECT_EQ(r.body.substr(0, 4), "RIFF");
    EXPECT_EQ(r.body.substr(8, 4), "WAVE");
    EXPECT_EQ(speech_leftovers(), std::vector<fs::path>{});

    for (const char* body : {R"({"input":"   "})", R"({"input":5})", "[]"}) {
        auto refused = ask("POST", "/v1/audio/speech", body);
        EXPECT_EQ(refused.status, 400) << body;
        EXPECT_EQ(refused.body, error_body("missing 'input'")) << body;
    }
    auto unknown = ask("POST", "/v1/audio/speech", R"({"input":"hi","model":"model.nope"})");
    EXPECT_EQ(unknown.status, 502) << unknown.body;
}

// Entries of the scratch folder that a speech request makes: its WAV.
std::vector<std::string> speech_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(scratch_dir().value(), ec))
        if (auto name = e.path().filename().string(); name.find("api-speech") != std::string::npos) out.push_back(name);
    return out;
}

// The processes that run with an argument that begins with `start`.
std::vector<pid_t> processes_with_argument(const std::string& start) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        auto args = read_text(e.path() / "cmdline");  // empty for what is not a process
        for (size_t at = 0; at < args.size();) {
            if (args.compare(at, start.size(), start) == 0) {
                found.push_back(static_cast<pid_t>(std::stol(e.path().filename().string())));
                break;
            }
            auto end = args.find('\0', at);
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
    return found;
}

bool process_with_argument(const std::string& start) { return !processes_with_argument(start).empty(); }

// Whether a process runs with an argument that begins with `start` and holds a file open in one of
// `folders` that has no name there: an output it is writing.
bool writes_unnamed_file(const std::string& start, const std::vector<fs::path>& folders) {
    for (pid_t pid : processes_with_argument(start)) {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            auto target = fs::read_symlink(fd.path(), ec);
            if (ec || !target.string().ends_with(" (deleted)")) continue;
            for (const auto& folder : folders)
                if (target.parent_path() == folder) return true;
        }
    }
    return false;
}

// Waits up to `limit` for `done`; answers whether it came.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A job of many files stages them in a hidden folder beside them rather than holding each unnamed.
bool staging_in(const fs::path& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string().starts_with(".outputs.partial-")) return true;
    return false;
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

// A client that hangs up while its speech is made: the helper is stopped within seconds, and
// neither its output nor the request's WAV is left in the scratch folder.
TEST_F(FeatureRoutes, AClientThatHangsUpStopsItsSpeech) {
    std::string text;
    while (text.size() < 300 * 1024) text += "The quick brown fox jumps over the lazy dog. ";
    const std::string body = dump(Json{{"input", text}});
    const std::string helper_out = (*scratch_dir() / "api-speech-").string();
    {
        RawConnection client(port);
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send("POST /v1/audio/speech HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body));
        ASSERT_TRUE(wait_until([&] { return writes_unnamed_file(helper_out, {*scratch_dir()}); }, std::chrono::seconds(30)))
            << "the helper began writing";
    }  // the client hangs up
    const auto hung_up = std::chrono::steady_clock::now();
    while ((process_with_argument(helper_out) || !speech_files().empty()) &&
           std::chrono::steady_clock::now() - hung_up < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(process_with_argument(helper_out)) << "the helper still runs";
    EXPECT_EQ(speech_files(), std::vector<std::string>{});
}

// A conversion or PDF operation ended half way leaves no file in its output folder, nor in the
// scratch folder, however it ends: its client hangs up, harlum-call running it is killed, or its
// helper is killed. Each case waits until the helper is writing, ends the job, and waits for the
// helper to be gone.
TEST_F(FeatureRoutes, AJobEndedHalfWayLeavesNoFile) {
    const fs::path work = home / "work";
    fs::create_directories(work);
    const fs::path doc = work / "long.pdf";
    std::vector<FixturePage> pages;
    for (int i = 1; i <= 150; ++i) pages.push_back(words_page(i, 30));
    write_text_pdf(doc, pages);
    const auto scratch_before = names_in(*scratch_dir());
    enum class End { hang_up, kill_call, kill_helper };
    struct Case {
        const char* what;
        End end;
        std::string route;  // an HTTP route, or a command for harlum-call
        Json body;          // its "out_dir" / "outDir" is filled in
    };
    const Json compress{{"op", "compress"}, {"inputs", Json::array({doc.string()})}};
    const Json pictures{{"inputs", Json::array({doc.string()})}, {"target", "png"}};
    const std::vector<Case> cases{
        {"pictures, client hangs up", End::hang_up, "/harlum/convert", pictures},
        {"compress, client hangs up", End::hang_up, "/harlum/pdf", compress},
        {"compress, harlum-call killed", End::kill_call, "pdf_operation", compress},
        {"pictures, harlum-call killed", End::kill_call, "convert_files", pictures},
        {"compress, helper killed", End::kill_helper, "pdf_operation", compress},
        {"pictures, helper killed", End::kill_helper, "convert_files", pictures},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path out = work / ("out-" + std::to_string(++n));
        fs::create_directories(out);
        Json body = c.body;
        const auto started = std::chrono::steady_clock::now();
        if (c.end == End::hang_up) {
            body["out_dir"] = out.string();
            const std::string text = body.dump();
            RawConnection client(port);
            ASSERT_TRUE(client.connected());
            ASSERT_TRUE(client.send("POST " + c.route + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(text.size()) +
                                    "\r\n\r\n" + text));
            ASSERT_TRUE(wait_until([&] { return writes_unnamed_file(doc.string(), {out, *scratch_dir()}) || staging_in(out); }, std::chrono::seconds(60)));
        } else {
            body["outDir"] = out.string();
            auto call = Process::spawn(ProcessOptions{.argv = {(build_dir() / "harlum-call").string(), c.route, body.dump()}});
            ASSERT_TRUE(call);
            ASSERT_TRUE(wait_until([&] { return writes_unnamed_file(doc.string(), {out, *scratch_dir()}) || staging_in(out); }, std::chrono::seconds(60)));
            if (c.end == End::kill_call) {
                (*call)->kill(SIGKILL);
            } else {
                for (pid_t helper : processes_with_argument(doc.string())) ::kill(helper, SIGKILL);
            }
            EXPECT_TRUE((*call)->wait(std::chrono::seconds(30)));
            // Killed with its caller, the helper leaves a job of many files staged; the next
            // start clears it, as the note it left says.
            if (c.end == End::kill_call) {
                EXPECT_TRUE(wait_until([&] { return !process_with_argument(doc.string()); }, std::chrono::seconds(30)));
                EXPECT_EQ(run_program({(build_dir() / "harlum-call").string(), "--list"}).exit_code, 0);
            }
        }
        EXPECT_TRUE(wait_until([&] { return !process_with_argument(doc.string()); }, std::chrono::seconds(30)))
            << "the helper still runs";
        // The runner clears what the helper staged once it has seen the helper end.
        (void)wait_until([&] { return names_in(out).empty() && names_in(*scratch_dir()) == scratch_before; },
                         std::chrono::seconds(30));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::cout << c.what << ": ended and cleared in " << took.count() << " ms\n";
        EXPECT_EQ(names_in(out), std::set<std::string>{});
        EXPECT_EQ(names_in(*scratch_dir()), scratch_before);
    }
    EXPECT_EQ(names_in(work), (std::set<std::string>{"long.pdf", "out-1", "out-2", "out-3", "out-4", "out-5", "out-6"}));
}

// The list is kept between requests and read anew when the installed packs change: the packs
// folder made, the pack's marker or a file it needs removed and put back, the pack removed. Each
// change shows within a bounded wait; the request after that gets the kept list.
TEST_F(FeatureRoutes, TheModelListFollowsInstallsAndRemovals) {
    const std::string id = "model.parakeet-110m";  // needs {dir}/tokens.txt
    const fs::path dir = pack_dir(id);
    auto tokens = [&] { write_text(dir / "tokens.txt", "a 0\n"); };
    auto marker = [&] { ASSERT_TRUE(write_install_marker(dir)); };
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> ids;
    };
    const std::vector<Step> steps{
        {"no packs folder", [] {}, {"apple"}},
        {"installed", [&] { tokens(); marker(); }, {id, "apple"}},
        {"marker removed", [&] { fs::remove(dir / kInstallMarker); }, {"apple"}},
        {"marker back", marker, {id, "apple"}},
        {"needed file removed", [&] { fs::remove(dir / "tokens.txt"); }, {"apple"}},
        {"needed file back", tokens, {id, "apple"}},
        {"pack removed", [&] { fs::remove_all(dir); }, {"apple"}},
    };
    std::string body;
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(model_ids_until(step.ids), step.ids) << step.what;
        auto r = ask("GET", "/v1/models");
        ASSERT_EQ(r.status, 200) << step.what;
        auto list = parse_json(r.body);
        ASSERT_TRUE(list) << r.body;
        EXPECT_EQ(model_ids(*list), step.ids) << step.what << ", kept";
        body = r.body;
    }
    // A kept list answers HEAD with its length.
    RawConnection c(port);
    ASSERT_TRUE(c.send("HEAD /v1/models HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token + "\r\n\r\n"));
    auto head = c.read_reply(true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_NE(head->head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << head->head;
    EXPECT_EQ(head->body, "");
}

// Without an embedding pack the system engines are listed and embed (here: their unavailable
// answer); with one installed beside the speech engine pack, that pack embeds and "apple" goes.
TEST_F(FeatureRoutes, EmbeddingsAndTheModelListFollowTheNotesEmbedder) {
    auto models = ask_json("GET", "/v1/models");
    EXPECT_EQ(model_ids(models["body"]), std::vector<std::string>{"apple"});
    auto system = ask("POST", "/v1/embeddings", R"({"input":"hello"})");
    EXPECT_EQ(system.status, 502) << system.body;

    install_onnx_engine();
    install_embed_pack("model.embed-bge-small", "masked-sum");
    EXPECT_EQ(model_ids_until({"model.embed-bge-small"}), std::vector<std::string>{"model.embed-bge-small"});

    auto r = ask_json("POST", "/v1/embeddings", R"({"model":"text-embedding-3-small","input":[1,"hello world",null,"the cat"]})");
    ASSERT_EQ(r["status"], 200) << r.dump();
    const Json& body = r["body"];
    EXPECT_EQ(body["model"], "model.embed-bge-small");
    EXPECT_EQ(body["usage"], Json({{"prompt_tokens", 0}, {"total_tokens", 0}}));
    ASSERT_EQ(body["data"].size(), 2u);
    std::vector<std::vector<float>> vectors;
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(body["data"][i]["index"], i);
        EXPECT_EQ(body["data"][i]["object"], "embedding");
        auto v = body["data"][i]["embedding"].get<std::vector<float>>();
        ASSERT_EQ(v.size(), 4u);
        double norm = 0;
        for (float f : v) norm += double(f) * f;
        EXPECT_NEAR(norm, 1.0, 1e-5);
        vectors.push_back(v);
    }
    EXPECT_NE(vectors[0], vectors[1]);

    auto encoded = ask_json("POST", "/v1/embeddings", R"({"input":"hello world","encoding_format":"base64"})");
    ASSERT_EQ(encoded["status"], 200) << encoded.dump();
    EXPECT_EQ(floats_of_base64(encoded["body"]["data"][0]["embedding"].get<std::string>()), vectors[0]);

    for (const char* bad : {R"({"input":[]})", R"({"input":{"a":"b"}})", R"({"input":[1,null]})"})
        EXPECT_EQ(ask("POST", "/v1/embeddings", bad).body, error_body("missing 'input'")) << bad;
}

TEST_F(FeatureRoutes, PdfToolboxAndPrivacyReport) {
    TempDir dir;
    write_text_pdf(dir / "one.pdf", {FixturePage{.texts = {{"first page"}}}});
    write_text_pdf(dir / "two.pdf", {FixturePage{.texts = {{"second page"}}}, FixturePage{.texts = {{"third"}}}});
    auto body = Json{{"op", "merge"}, {"inputs", {(dir / "one.pdf").string(), 7, (dir / "two.pdf").string()}},
                     {"out_dir", dir.path().string()}};
    auto merged = ask_json("POST", "/harlum/pdf", body.dump());
    ASSERT_EQ(merged["status"], 200) << merged.dump();
    ASSERT_EQ(merged["body"]["files"].size(), 1u);
    auto out = merged["body"]["files"][0].get<std::string>();
    EXPECT_EQ(fs::path(out).parent_path(), dir.path());
    EXPECT_EQ(run_program({"qpdf", "--show-npages", out}).out, "3\n");
    EXPECT_TRUE(merged["body"].contains("note") && merged["body"].contains("target"));

    const std::pair<std::string, std::string> refused[] = {
        {R"({"op":"merge","inputs":[]})", error_body("needs 'op' and 'inputs'")},
        {R"({"op":"","inputs":"a.pdf"})", error_body("needs 'op' and 'inputs'")},
        {R"({"inputs":"a.pdf"})", error_body("needs 'op' and 'inputs'")},
    };
    for (const auto& [request, reply] : refused) {
        auto r = ask("POST", "/harlum/pdf", request);
        EXPECT_EQ(r.status, 400) << request;
        EXPECT_EQ(r.body, reply) << request;
    }
    auto failed = ask_json("POST", "/harlum/pdf", Json{{"op", "merge"}, {"inputs", (dir / "one.pdf").string()}}.dump());
    EXPECT_EQ(failed["status"], 422);
    EXPECT_EQ(failed["body"]["error"]["message"], "choose at least two PDFs to merge");

    auto report = ask_json("GET", "/harlum/privacy");
    ASSERT_EQ(report["status"], 200);
    auto expected = build_privacy_report();
    ASSERT_EQ(report["body"]["areas"].size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(report["body"]["areas"][i]["key"], expected["areas"][i]["key"]);
        EXPECT_EQ(report["body"]["areas"][i]["path"], expected["areas"][i]["path"]);
    }
    EXPECT_EQ(report["body"]["hosts"], expected["hosts"]);
    EXPECT_EQ(report["body"]["network"], expected["network"]);
}

// The action makes the toolbox's searchable copy beside the scan and reports it.
TEST(SearchableAction, WritesTheTextLayerCopy) {
    TempHome home;
    TestApp t;
    write_scan_pdf(home / "Scan, March.pdf", {FixturePage{.texts = {{"Lantern harbour copper", 72, 100, 28}}}});
    auto r = t.call("automations_run", {{"path", (home / "Scan, March.pdf").string()}, {"action", "searchable"}},
                    std::chrono::seconds(120));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, (home / "Scan, March searchable.pdf").string());
    auto text = run_program({"pdftotext", r->get<std::string>(), "-"}).out;
    EXPECT_NE(text.find("Lantern"), std::string::npos) << text;

    write_text(home / "not.pdf", "plain words");
    auto bad = t.call("automations_run", {{"path", (home / "not.pdf").string()}, {"action", "searchable"}});
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().message.empty());
}
