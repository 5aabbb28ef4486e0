/*
 * Drives pack installs through the application's commands against a local fixture server and
 * checks the progress events, the requests the server saw and the files left on disk. The usual
 * order is fixed: bodies are registered on the server, the catalogue is written with their
 * addresses, which also starts the app, then commands are called and the main loop is run until an
 * ending event arrives. Pack state lives in the private home folder, so tests plant partial files,
 * markers or stray files there before an install and inspect the same paths afterwards. A few
 * tests go beneath the commands and call the transfer, the unpacker or the text helpers directly.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>


#include "app/settings.hpp"
#include "engines/catalogue.hpp"
#include "engines/download.hpp"
#include "engines/install.hpp"
#include "engines/packs.hpp"
#include "engines/sidecar.hpp"
#include "engines/unpack.hpp"
#include "support/pack_fixtures.hpp"

using namespace harlum;
using namespace harlum::test;
using namespace std::chrono_literals;

namespace {

// A private home, a fixture server and a test catalogue whose addresses point at the server.
struct InstallFixture {
    // The order of these members matters: they are destroyed from last to first, so the app goes
    // before the server it downloads from, and the home folder both depend on goes last.
    TempHome home;
    PackServer server;
    // Empty until catalogue() has run, because the app must start with the test catalogue already
    // in place. Using it earlier dereferences an empty optional.
    std::optional<TestApp> app;

    // Call it after the server bodies are registered and before the first command. A second call
    // writes a new catalogue and replaces the running app with a fresh one.
    void catalogue(const Json& packs) {
        use_test_catalogue(home.env(), home / "catalogue.json", packs);
        app.emplace();
    }

    // Copies the payloads of this pack's events in the order they were sent, so installs that run
    // side by side can be looked at separately.
    std::vector<Json> progress(const std::string& id) {
        std::vector<Json> out;
        for (const auto& e : app->events())
            if (e.name == "pack-progress" && e.payload["id"] == id) out.push_back(e.payload);
        return out;
    }
    // Collapses only neighbouring repeats: starting, downloading, downloading, installed gives
    // three entries. A phase that came back after a different one would be listed twice, which
    // lets tests check the order as well as the presence of phases.
    std::vector<std::string> phases(const std::string& id) {
        std::vector<std::string> out;
        for (const auto& p : progress(id))
            if (out.empty() || out.back() != p["phase"]) out.push_back(p["phase"]);
        return out;
    }
    // Runs the main loop until the install of `id` ends; the last event.
    Json finish(const std::string& id, std::chrono::milliseconds timeout = 60s) {
        // Filled by the predicate below as a side effect and stays null if the pack never sent an
        // event.
        Json last;
        // Judges by the newest recorded event alone. When a pack is installed a second time under
        // the same app, the earlier ending counts until the new install has sent something.
        auto ended = [&] {
            auto events = progress(id);
            if (events.empty()) return false;
            last = events.back();
            auto phase = last["phase"].get<std::string>();
            return phase == "installed" || phase == "error" || phase == "cancelled";
        };
        app->shell().run_until(ended, std::chrono::steady_clock::now() + timeout);
        // run_until can also return because the deadline passed, so the predicate is asked once
        // more. The check is not fatal: the caller still gets the newest event, and its own
        // comparison of the phase then fails too.
        EXPECT_TRUE(ended()) << "install of " << id << " did not end";
        return last;
    }
    // Runs the main loop until the download of `id` has reported `bytes`.
    bool received(const std::string& id, std::uint64_t bytes) {
        // Searches the whole history, not just the newest event, so the answer stays true once the
        // count has been reached, even if the install has since moved to another phase.
        auto done = [&] {
            for (const auto& p : progress(id))
                if (p["phase"] == "downloading" && p["downloaded"].get<std::uint64_t>() >= bytes) return true;
            return false;
        };
        app->shell().run_until(done, std::chrono::steady_clock::now() + 60s);
        return done();
    }
    Json install(const std::string& id) {
        // The message is streamed only when the check fails, so error() is not touched on a
        // successful result.
        auto r = app->call("install_pack", {{"id", id}});
        EXPECT_TRUE(r) << r.error().message;
        return finish(id);
    }
};

// Makes a repeatable body of letters: a, h, o, v, c and so on, since 7 steps through all 26
// letters before repeating. Position matters: byte 1000 is 'g' while byte 0 is 'a', so a resumed
// download joined at the wrong offset does not compare equal.
std::string blob(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

}  // namespace

// Takes one pack of each kind through a whole install, then uses the installed folders to check
// listing, repair of a damaged pack and removal.
TEST(Install, EveryArchiveKindAndTheFileList) {
    InstallFixture f;
    // The llama.cpp archive keeps its libraries as symbolic link chains.
    f.server.add("engine.tar.bz2", make_archive(ArchiveFormat::TarBz2, {{"eng/", "", ""},
                                                                         {"eng/bin/run", "#!/bin/sh\n", ""},
                                                                         {"eng/lib/libx.so.0.0.1", "lib", ""},
                                                                         {"eng/lib/libx.so.0", "", "libx.so.0.0.1"},
                                                                         {"eng/lib/libx.so", "", "libx.so.0"},
                                                                         {"eng/bin/libx.so", "", "../lib/libx.so"}}));
    f.server.add("model.tar.gz", make_archive(ArchiveFormat::TarGz, {{"m/tokens.txt", "tok", ""}, {"m/model.int8.onnx", "onnx", ""}}));
    f.server.add("model.zip", make_archive(ArchiveFormat::Zip, {{"z/", "", ""}, {"z/data.bin", "zip", ""}}));
    f.server.add("weights.gguf", blob(300000));
    f.server.add("a.onnx", blob(1000));
    f.server.add("tok.json", "{}");
    // Makes the second file of the list arrive through a redirect, so the transfer has to follow
    // it to reach the body.
    f.server.add_redirect("moved/tok.json", "tok.json");

    Json gz = test_pack("model.gz", f.server.url("model.tar.gz"));
    // The arguments name tokens.txt, the file deleted further down to turn this pack back into one
    // that is not installed.
    gz["args"] = {"--tokens={dir}/tokens.txt", "--model={onnx}"};
    Json list = test_pack("model.list", "", "file");
    // An empty name means the file is called after the end of its address, here a.onnx. A given
    // name wins over the address: moved/tok.json is saved as tokenizer.json.
    list["files"] = {{{"url", f.server.url("a.onnx")}, {"name", ""}}, {{"url", f.server.url("moved/tok.json")}, {"name", "tokenizer.json"}}};
    f.catalogue({test_pack("engine.sherpa", f.server.url("engine.tar.bz2")), gz, test_pack("model.zip", f.server.url("model.zip"), "zip"),
                 test_pack("model.file", f.server.url("weights.gguf?download=true"), "file"), list});

    // All five are requested before the first wait. While the loop runs for one pack it also
    // records events of the others, so a later finish() may find its pack already done.
    for (const char* id : {"engine.sherpa", "model.gz", "model.zip", "model.file", "model.list"})
        ASSERT_TRUE(f.app->call("install_pack", {{"id", id}})) << id;
    for (const char* id : {"engine.sherpa", "model.gz", "model.zip", "model.file", "model.list"}) {
        SCOPED_TRACE(id);
        Json last = f.finish(id);
        // Compares the whole object, so an extra key such as "error" would fail it too. The final
        // event reports 1 of 1 whatever the real size, even for the 300,000 byte file.
        EXPECT_EQ(last, (Json{{"id", id}, {"downloaded", 1}, {"total", 1}, {"phase", "installed"}}));
        EXPECT_TRUE(pack_installed(id));
        auto phases = f.phases(id);
        EXPECT_EQ(phases.front(), "starting");
        // The first total is 1,048,576, larger than the bodies served here, so it cannot be the
        // size of the body itself.
        EXPECT_EQ(f.progress(id).front()["total"], 1u << 20);
        // A single plain file passes through "extracting" as well, although there is nothing to
        // unpack. The file list is exempt from this check.
        if (std::string(id) != "model.list") { EXPECT_EQ(phases[phases.size() - 2], "extracting"); }
        // No checksum is set on these packs above. The "verifying" phase shows up for
        // model.goodsum in the failure test, which sets one.
        EXPECT_EQ(std::count(phases.begin(), phases.end(), "verifying"), 0);
    }

    fs::path eng = pack_dir("engine.sherpa") / "eng";
    // Reading goes through two links, libx.so to libx.so.0 to libx.so.0.0.1, and works only if the
    // whole chain was unpacked.
    EXPECT_EQ(read_text(eng / "lib/libx.so"), "lib");
    // The link must still be a link with its relative target, not a copy of the library.
    EXPECT_EQ(fs::read_symlink(eng / "lib/libx.so"), "libx.so.0");
    EXPECT_EQ(read_text(eng / "bin/libx.so"), "lib");
    // The script has to keep its owner execute bit through unpacking, or it could not be started.
    EXPECT_TRUE(fs::status(eng / "bin/run").permissions() != fs::perms::none &&
                (fs::status(eng / "bin/run").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_FALSE(fs::exists(pack_dir("engine.sherpa") / "engine.tar.bz2")) << "the archive is deleted after unpacking";
    // The archive brought a single top folder, m, and the content folder is that one rather than
    // the pack folder around it.
    EXPECT_EQ(pack_content_dir("model.gz"), pack_dir("model.gz") / "m");
    EXPECT_EQ(read_text(pack_dir("model.zip") / "z/data.bin"), "zip");
    EXPECT_EQ(read_text(pack_dir("model.file") / "weights.gguf").size(), 300000u) << "saved without the query";
    EXPECT_EQ(read_text(pack_dir("model.list") / "a.onnx"), blob(1000));
    EXPECT_EQ(read_text(pack_dir("model.list") / "tokenizer.json"), "{}");
    EXPECT_TRUE(read_text(pack_dir("model.list") / ".installed").ends_with("Z"));

    auto listed = f.app->call("list_packs");
    ASSERT_TRUE(listed);
    for (const auto& item : *listed) {
        EXPECT_TRUE(item["installed"].get<bool>()) << item["id"];
        EXPECT_FALSE(item["downloading"].get<bool>()) << item["id"];
    }

    // A marker with a required file gone: the next install starts from an empty folder.
    fs::remove(pack_dir("model.gz") / "m/tokens.txt");
    // Planted to tell a clean reinstall from one that unpacks over the old content: only the first
    // makes this file disappear.
    write_text(pack_dir("model.gz") / "m/stray.txt", "old");
    ASSERT_FALSE(pack_installed("model.gz"));
    // A new app object has to work out the state of the pack from the disk, not from what the
    // previous one remembered.
    f.app.emplace();
    EXPECT_EQ(f.install("model.gz")["phase"], "installed");
    EXPECT_EQ(read_text(pack_dir("model.gz") / "m/tokens.txt"), "tok");
    EXPECT_FALSE(fs::exists(pack_dir("model.gz") / "m/stray.txt"));

    ASSERT_TRUE(f.app->call("remove_pack", {{"id", "engine.sherpa"}}));
    EXPECT_FALSE(fs::exists(pack_dir("engine.sherpa")));
    EXPECT_FALSE(pack_installed("engine.sherpa"));
    EXPECT_TRUE(f.app->call("remove_pack", {{"id", "engine.sherpa"}})) << "removing a missing pack answers null";
}

// The size of the .part file decides the request: 1,000 bytes lead to "bytes=1000-", while a file
// of zero bytes leads to a request without a range.
TEST(Install, ResumesFromThePartialFile) {
    InstallFixture f;
    std::string body = blob(5000);
    f.server.add("ranged.bin", body);
    f.server.add("plain.bin", body, /*honour_range=*/false);
    f.server.add("empty.bin", body);
    f.catalogue({test_pack("model.ranged", f.server.url("ranged.bin"), "file"), test_pack("model.plain", f.server.url("plain.bin"), "file"),
                 test_pack("model.empty", f.server.url("empty.bin"), "file")});
    // 1,000 bytes already here: a 206 appends the rest, a 200 rewrites from the start.
    write_text(pack_dir("model.ranged") / "ranged.bin.part", body.substr(0, 1000));
    // The filler differs from the real body, so if any of these 1,000 bytes survived the full
    // answer, the comparison with the body below would fail.
    write_text(pack_dir("model.plain") / "plain.bin.part", std::string(1000, 'X'));
    write_text(pack_dir("model.empty") / "empty.bin.part", "");
    for (const char* id : {"model.ranged", "model.plain", "model.empty"}) {
        EXPECT_EQ(f.install(id)["phase"], "installed") << id;
    }
    // The server keeps one entry for each request, so comparing with a list of one also proves
    // that a single request was enough.
    EXPECT_EQ(f.server.ranges("ranged.bin"), std::vector<std::string>{"bytes=1000-"});
    EXPECT_EQ(f.server.ranges("plain.bin"), std::vector<std::string>{"bytes=1000-"});
    // An empty entry stands for a request that carried no range.
    EXPECT_EQ(f.server.ranges("empty.bin"), std::vector<std::string>{""});
    EXPECT_EQ(read_text(pack_dir("model.ranged") / "ranged.bin"), body);
    EXPECT_EQ(read_text(pack_dir("model.plain") / "plain.bin"), body);
    // The extracting event counts the whole file, resume point included.
    for (const auto& p : f.progress("model.ranged"))
        if (p["phase"] == "extracting") { EXPECT_EQ(p, (Json{{"id", "model.ranged"}, {"downloaded", 5000}, {"total", 5000}, {"phase", "extracting"}})); }
    // A partial file that is already complete is answered 416: the install starts over.
    write_text(pack_dir("model.ranged") / "ranged.bin.part", body);
    EXPECT_EQ(f.install("model.ranged")["phase"], "installed");
}

// The packs fail at different stages: the answer of the server, the checksum, the connection and
// the unpacking. All must end in the same state, with an error event, no marker and no new folder.
TEST(Install, FailuresKeepThePartialFileAndSayWhy) {
    InstallFixture f;
    f.server.add("good.bin", "payload");
    Json bad_sum = test_pack("model.sum", f.server.url("good.bin"), "file");
    // Has the right length for a SHA-256 in hex, so the failure comes from comparing the sums and
    // not from their form.
    bad_sum["sha256"] = std::string(64, '0');
    Json good_sum = test_pack("model.goodsum", f.server.url("good.bin"), "file");
    good_sum["sha256"] = "239F59ED55E737C77147CF55AD0C1B030B6D7EE748A7426952F9B852D5A935E5";  // upper case matches
    Json file_sum = test_pack("model.filesum", "", "file");
    // Here the checksum belongs to the single file in the list and not to the pack, yet the
    // expected message names the pack.
    file_sum["files"] = {{{"url", f.server.url("good.bin")}, {"name", "g.bin"}, {"sha256", std::string(64, 'a')}}};
    Json list404 = test_pack("model.list404", "", "file");
    list404["files"] = {{{"url", f.server.url("gone.onnx")}, {"name", "gone.onnx"}}};
    Json unreachable = test_pack("model.nohost", "", "file");
    // Nothing is expected to listen on port 1 of the machine itself, so the connection is refused
    // quickly and without any outside network.
    unreachable["files"] = {{{"url", "http://127.0.0.1:1/x.onnx"}, {"name", "x.onnx"}}};
    // The last pack downloads successfully, but its body is the word "payload" and no archive, so
    // it fails only when it is unpacked.
    f.catalogue({test_pack("model.missing", f.server.url("missing.tar.bz2")), bad_sum, good_sum, file_sum, list404, unreachable,
                 test_pack("model.refused", "http://127.0.0.1:1/x.tar.bz2"), test_pack("model.notar", f.server.url("good.bin"))});

    struct Case {
        std::string id;
        // Only the start of the message. The rest can hold details from the transfer or archive
        // library that differ between machines.
        std::string error;
    };
    // Messages for file lists name the host with its port, while the one for a single address
    // quotes the whole address.
    const std::string host = "127.0.0.1:" + std::to_string(f.server.port());
    const Case cases[] = {
        {"model.missing", "server returned 404 Not Found for " + f.server.url("missing.tar.bz2")},
        {"model.sum", "checksum mismatch for Test model.sum"},
        {"model.filesum", "checksum mismatch for Test model.filesum"},
        {"model.list404", host + " answered 404 Not Found for this file. The catalog may be out of date; try another model."},
        {"model.nohost",
         "could not reach 127.0.0.1:1: no connection. Check the internet connection; if downloads are blocked where you are, try the mirror in Settings → Downloads."},
        // The mirror never applies to a single address, so none is suggested: the transport says why.
        {"model.refused", "download request failed: "},
        {"model.notar", "tar failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Json last = f.install(c.id);
        EXPECT_EQ(last["phase"], "error");
        // The error event resets the count, even for model.sum, whose seven bytes had all arrived
        // before the checksum failed.
        EXPECT_EQ(last["downloaded"], 0);
        EXPECT_TRUE(last["error"].get<std::string>().starts_with(c.error)) << last["error"];
        EXPECT_FALSE(pack_installed(c.id));
        EXPECT_FALSE(fs::exists(pack_dir(c.id))) << "a failed first download leaves no folder";
    }
    // A folder that held something before the attempt stays: a partial file to resume, an
    // earlier install.
    write_text(pack_dir("model.missing") / "missing.tar.bz2.part", "abc");
    EXPECT_EQ(f.install("model.missing")["phase"], "error");
    // A 404 says nothing about the bytes already held, so they must be unchanged and not cut or
    // replaced by the error page.
    EXPECT_EQ(read_text(pack_dir("model.missing") / "missing.tar.bz2.part"), "abc");
    fs::create_directories(pack_dir("model.list404"));
    // A marker written by hand makes the folder look like a finished install. The failed attempt
    // may not take it away.
    ASSERT_TRUE(write_install_marker(pack_dir("model.list404")));
    EXPECT_EQ(f.install("model.list404")["phase"], "error");
    EXPECT_TRUE(fs::exists(pack_dir("model.list404") / kInstallMarker));
    EXPECT_FALSE(fs::exists(pack_dir("model.sum") / "good.bin.part")) << "a file that failed its checksum is deleted";
    EXPECT_EQ(f.install("model.goodsum")["phase"], "installed");
    auto phases = f.phases("model.goodsum");
    // Verifying comes before extracting, so a file with a wrong sum never reaches the unpacking
    // step. For a body of seven bytes no "downloading" phase is reported.
    EXPECT_EQ(phases, (std::vector<std::string>{"starting", "verifying", "extracting", "installed"}));

    auto listed = f.app->call("list_packs");
    ASSERT_TRUE(listed);
    // The first entry is model.missing, the first pack of the catalogue. It has failed twice by
    // now and must be shown as neither installed nor busy.
    EXPECT_FALSE((*listed)[0]["installed"].get<bool>());
    EXPECT_FALSE((*listed)[0]["downloading"].get<bool>());
}

// A hostile archive per pack and the start of the error its install must end with.
struct ArchiveCase {
    // Also names the archive on the server, so it must be unique within one list of cases.
    std::string id;
    // The fields are path, content, symbolic link target and hard link target. Their order is part
    // of the case, because a later entry can change what an earlier link means.
    std::vector<ArchiveEntry> entries;
    std::string error;
};

// Registers all archives first and writes the catalogue once at the end, since writing it starts
// the app.
void serve_archives(InstallFixture& f, const std::vector<ArchiveCase>& cases) {
    Json packs = Json::array();
    for (const auto& c : cases) {
        f.server.add(c.id + ".tar.gz", make_archive(ArchiveFormat::TarGz, c.entries));
        packs.push_back(test_pack(c.id, f.server.url(c.id + ".tar.gz")));
    }
    f.catalogue(packs);
}

// The cases are paths that climb out or start at the root, links that point out, and a link that
// leads out through another one.
TEST(Install, UnsafeArchivesAreRefused) {
    InstallFixture f;
    // In model.dotdot a good entry comes first, so the install must fail even after something was
    // unpacked. In model.linkself, "self" is the folder itself, which makes "self/.." its parent:
    // "up" leaves the folder although its text names only something inside it.
    const std::vector<ArchiveCase> cases = {
        {"model.dotdot", {{"ok.txt", "fine", ""}, {"../evil", "gotcha", ""}}, "tar failed: the archive holds an unsafe path: ../evil"},
        {"model.abs", {{(f.home / "abs-evil").string(), "gotcha", ""}}, "tar failed: the archive holds an unsafe path: "},
        {"model.linkout", {{"link", "", "../../.."}, {"link/evil", "gotcha", ""}}, "tar failed: the archive holds a link that points outside its folder: link -> ../../.."},
        {"model.linkabs", {{"link", "", "/etc"}}, "tar failed: the archive holds a link that points outside its folder: link -> /etc"},
        // A link to the folder itself is allowed; climbing out through it is not.
        {"model.linkself", {{"self", "", "."}, {"up", "", "self/.."}, {"up/evil", "gotcha", ""}}, "tar failed: the archive"},
    };
    serve_archives(f, cases);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Json last = f.install(c.id);
        EXPECT_EQ(last["phase"], "error");
        EXPECT_TRUE(last["error"].get<std::string>().starts_with(c.error)) << last["error"];
    }
    // The error text alone would not show that nothing was written, so the places where such an
    // entry could land are checked as well: the folder above the pack, and the ones further up to
    // the home folder.
    EXPECT_FALSE(fs::exists(*packs_root() / "evil"));
    EXPECT_FALSE(fs::exists(f.home / "abs-evil"));
    EXPECT_FALSE(fs::exists(f.home / "evil"));
    EXPECT_FALSE(fs::exists(f.home / ".local/evil"));
    EXPECT_FALSE(fs::exists(f.home / ".local/share/evil"));
    EXPECT_FALSE(fs::exists(f.home / ".local/share/Harlum/evil"));
}

// Links that pass the check one at a time and lead out only together with a later entry.
TEST(Install, LinkChainsCannotLeaveThePackFolder) {
    InstallFixture f;
    write_text(f.home / "outside.txt", "private");
    // "x -> y/y/…/../.." is inside while "y" does not exist; "y -> ." then sends it to "/".
    const int depth = static_cast<int>(std::distance(f.home.home().begin(), f.home.home().end())) + 8;
    // Builds depth times "y/" followed by the same number of "..": for a depth of 2 that is
    // "y/y/../..". While y is missing the steps cancel out. Once y is a link to ".", the y steps
    // go nowhere and only the climb remains. The climb has to reach the root from below the home
    // folder, and surplus ".." steps at the root stay there, so a depth that is too large does no
    // harm.
    std::string up;
    for (int i = 0; i < depth; ++i) up += "y/";
    for (int i = 0; i < depth; ++i) up += i + 1 < depth ? "../" : "..";
    // Without its leading slash, so that it can follow "x/", which stands for the root once the
    // chain is complete.
    const std::string outside = (f.home / "outside.txt").relative_path().string();
    // The first three cases start with the same two links. The second one is refused at h and the
    // third at the file, so y alone does not stop the unpacking; with nothing after it, x is named
    // when the links are looked at again. In model.dirswap, "d/.." is the pack folder while d is a
    // real folder, but would be its parent if d became a link to ".".
    const std::vector<ArchiveCase> cases = {
        {"model.chain", {{"x", "", up}, {"y", "", "."}}, "tar failed: the archive holds a link that points outside its folder: x -> y/"},
        {"model.chainhard",
         {{"x", "", up}, {"y", "", "."}, {"h", "", "", "x/" + outside}},
         "tar failed: the archive holds a link that points outside its folder: h => x/"},
        {"model.chainwrite", {{"x", "", up}, {"y", "", "."}, {"x/" + (f.home / "evil").relative_path().string(), "gotcha", ""}},
         "tar failed: the archive writes outside its folder: x/"},
        // A folder an earlier link climbs out of may not turn into a link.
        {"model.dirswap", {{"d/", "", ""}, {"x", "", "d/.."}, {"d", "", "."}}, "tar failed: the archive puts a file where a folder is: d"},
    };
    serve_archives(f, cases);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Json last = f.install(c.id);
        EXPECT_EQ(last["phase"], "error");
        EXPECT_TRUE(last["error"].get<std::string>().starts_with(c.error)) << last["error"];
        EXPECT_FALSE(pack_installed(c.id));
        // No link is left that leads out of the folder (a failed first install removes it).
        if (!fs::exists(pack_dir(c.id))) continue;
        // Resolved first, because the targets below are resolved too; a link somewhere in the path
        // of the temporary folder would otherwise make inside paths look foreign.
        fs::path root = fs::canonical(pack_dir(c.id));
        // The iterator does not enter linked folders by default, so a link to "." cannot send it
        // round in circles.
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (!e.is_symlink()) continue;
            // The weak form also accepts a target that does not exist, where canonical() would
            // throw for a dangling link.
            fs::path to = fs::weakly_canonical(e.path());
            // The slash matters: without it the neighbour folder model.chainhard would count as
            // lying inside model.chain.
            EXPECT_TRUE(to == root || to.string().starts_with(root.string() + "/")) << e.path() << " -> " << to;
        }
    }
    // A hard link is no symbolic link, so the walk above would not notice one. A link made by the
    // entry h would raise this count to 2.
    EXPECT_EQ(fs::hard_link_count(f.home / "outside.txt"), 1u);
    EXPECT_FALSE(fs::exists(f.home / "evil"));

    // Links inside the folder still work through each other, and a hard link through one lands inside.
    f.server.add("model.fine.tar.gz", make_archive(ArchiveFormat::TarGz, {{"real/", "", ""},
                                                                          {"real/data", "d", ""},
                                                                          {"alias", "", "real"},
                                                                          {"deep", "", "alias/../alias"},
                                                                          {"copy", "", "", "deep/data"}}));
    // Replaces the catalogue and the app, so from here on model.fine is the only pack known.
    f.catalogue(Json::array({test_pack("model.fine", f.server.url("model.fine.tar.gz"))}));
    EXPECT_EQ(f.install("model.fine")["phase"], "installed");
    // The hard link goes through "deep", which is alias/../alias: alias leads to real, ".." back
    // to the pack folder, and alias to real again. So deep/data is real/data.
    EXPECT_EQ(read_text(pack_dir("model.fine") / "copy"), "d");
    // Two names for one file show that the entry became a real hard link and not a copy.
    EXPECT_EQ(fs::hard_link_count(pack_dir("model.fine") / "real/data"), 2u);
}

// A full disk while unpacking: libarchive reports a failed write only as a warning, and then
// sets the file's size, leaving zeros where the data should be. The child process unpacks onto a
// 1 MiB tmpfs of its own (user and mount namespaces).
TEST(Install, AFullDiskWhileUnpackingFails) {
    TempDir dir;
    // The file unpacks to 4 MiB, four times what the small disk holds. The archive itself lies
    // outside that disk, so reading it is not affected.
    write_text(dir / "a.tar.gz", make_archive(ArchiveFormat::TarGz, {{"big.bin", blob(4 << 20), ""}}));
    // The mount needs an existing folder to sit on, so it is made before the fork.
    fs::create_directories(dir / "small");
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    // Read before the fork because the ids look different inside a new user namespace until they
    // are mapped. The format is inside id, outside id, count: "0 1000 1" makes user 1000 appear as
    // root.
    const std::string uid_map = "0 " + std::to_string(getuid()) + " 1", gid_map = "0 " + std::to_string(getgid()) + " 1";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The only way out of the child. _exit skips destructors and the rest of the test run, so
        // the child neither deletes the temporary folder the parent still uses nor reports test
        // results of its own.
        auto answer = [&](const std::string& text) {
            (void)!write(pipefd[1], text.data(), text.size());
            _exit(0);
        };
        // Must happen in the forked child: it has a single thread, which the kernel demands for a
        // new user namespace, and the parent keeps its own view of the mounts. The user namespace
        // gives the right to mount inside the mount namespace.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) answer("skip: this machine gives no user and mount namespaces");
        auto put = [](const char* file, const std::string& text) {
            int fd = open(file, O_WRONLY);
            (void)!write(fd, text.data(), text.size());
            close(fd);
        };
        // Has to come before gid_map: without it the kernel refuses a group map written by an
        // ordinary user.
        put("/proc/self/setgroups", "deny");
        put("/proc/self/uid_map", uid_map);
        put("/proc/self/gid_map", gid_map);
        // Stops mounts made here from spreading to other namespaces. The small disk vanishes with
        // the child, so nothing has to be unmounted.
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        if (mount("none", (dir / "small").c_str(), "tmpfs", 0, "size=1m") != 0) answer("skip: this machine mounts no tmpfs in a user namespace");
        auto r = unpack_archive(dir / "a.tar.gz", dir / "small", "tar");
        answer(r ? "ok" : r.error().message);
    }
    // The parent must close its own writing end. While it stays open, read() never reports the end
    // and the loop below would wait for ever.
    close(pipefd[1]);
    std::string text;
    char buf[512];
    // One read may return only part of the answer, so it goes on until the end of the pipe or an
    // error.
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    // Collects the child only after the pipe is drained, so the child cannot be stuck writing
    // while the parent waits for it.
    waitpid(child, &status, 0);
    // The machine lacks the kernel feature: a skip with its reason, not a failure.
    if (text.starts_with("skip: ")) GTEST_SKIP() << text.substr(6);
    // An "ok" fails here, and so does an empty text from a child that died before answering.
    EXPECT_TRUE(text.starts_with("tar failed: ")) << text;
}

// A cancel by the user gives up the download altogether: the partial file goes too, unlike at
// quit, where it is kept.
TEST(Install, CancelStopsTheTransferAndDeletesTheFolder) {
    InstallFixture f;
    // Large and slowed down so that the transfer is still running when the cancel comes.
    f.server.add_slow("slow.bin", 200 * 1024 * 1024, 20ms);
    f.catalogue(Json::array({test_pack("model.slow", f.server.url("slow.bin"), "file", 200)}));
    // A cancellation left over from before does not stop the next install.
    ASSERT_TRUE(f.app->call("cancel_install", {{"id", "model.slow"}}));
    ASSERT_TRUE(f.app->call("install_pack", {{"id", "model.slow"}}));
    ASSERT_TRUE(f.app->call("install_pack", {{"id", "model.slow"}})) << "a second install of a running pack is no failure";
    auto downloading = [&] {
        for (const auto& p : f.progress("model.slow"))
            if (p["phase"] == "downloading") return true;
        return false;
    };
    f.app->shell().run_until(downloading, std::chrono::steady_clock::now() + 30s);
    ASSERT_TRUE(downloading());
    auto phases = f.phases("model.slow");
    // One "starting" for two requests shows that the second did not launch another install of the
    // same pack.
    EXPECT_EQ(std::count(phases.begin(), phases.end(), "starting"), 1);
    auto listed = f.app->call("list_packs");
    EXPECT_TRUE((*listed)[0]["downloading"].get<bool>());

    ASSERT_TRUE(f.app->call("cancel_install", {{"id", "model.slow"}}));
    // A cancelled install reports 0 of 0 and carries no error text, so it can be told from a
    // failure.
    EXPECT_EQ(f.finish("model.slow", 30s), (Json{{"id", "model.slow"}, {"downloaded", 0}, {"total", 0}, {"phase", "cancelled"}}));
    EXPECT_FALSE(fs::exists(pack_dir("model.slow")));
    // Progress came at most every 150 ms.
    int downloads = 0;
    for (const auto& p : f.progress("model.slow")) downloads += p["phase"] == "downloading";
    EXPECT_GE(downloads, 1);
}

// Bodies that end early or do not continue the partial file never count as installed.
TEST(Install, ShortOrWrongBodiesAreNotInstalled) {
    InstallFixture f;
    // Of these 5,000 bytes the first three servers send only 100. The other two send everything,
    // but to clients that asked for the rest of a file.
    const std::string body = blob(5000);
    const std::string cut = body.substr(0, 100);
    // With neither a length nor chunks the body simply ends when the connection closes, so a cut
    // body looks just like a whole one.
    RawServer no_length("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + cut);
    // The chunk size is written in hex: 1388 is 5,000. The connection ends after 100 bytes,
    // without the rest of the chunk or the closing empty one.
    RawServer chunk_cut("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + cut);
    RawServer length_cut("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n" + cut);
    // A partial answer without Content-Range does not say where its bytes belong, so appending
    // them would be a guess.
    RawServer no_range("HTTP/1.1 206 Partial Content\r\nContent-Length: 5000\r\n\r\n" + body);
    // The range starts at 0 although the client already holds 1,000 bytes and needs byte 1000
    // next.
    RawServer whole_again("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-4999/5000\r\nContent-Length: 5000\r\n\r\n" + body);
    write_text(f.home / "cut", cut);
    Json proven = test_pack("model.proven", no_length.url("p.bin"), "file");
    // The sum of the shortened body itself. The pack uses the same server as model.nolength, so
    // the checksum is all that separates success from failure.
    proven["sha256"] = *sha256_file(f.home / "cut");
    Json list = test_pack("model.listcut", "", "file");
    list["files"] = {{{"url", no_length.url("l.onnx")}, {"name", "l.onnx"}}};
    f.catalogue({test_pack("model.nolength", no_length.url("a.bin"), "file"), test_pack("model.chunkcut", chunk_cut.url("b.bin"), "file"),
                 test_pack("model.lengthcut", length_cut.url("c.bin"), "file"), test_pack("model.norange", no_range.url("d.bin"), "file"),
                 test_pack("model.wholeagain", whole_again.url("e.bin"), "file"), proven, list});
    // Only these two packs get a partial file, which makes them ask for a range. Without it a
    // partial answer would not be an answer to their request.
    for (const char* id : {"model.norange", "model.wholeagain"}) write_text(pack_dir(id) / (std::string(id) == "model.norange" ? "d.bin.part" : "e.bin.part"), body.substr(0, 1000));

    struct Case {
        std::string id;
        std::string error;  // empty: installed
    };
    const Case cases[] = {
        {"model.nolength", "download interrupted: the server did not say how long the file is"},
        {"model.listcut", "download interrupted: the server did not say how long the file is"},
        {"model.chunkcut", "download interrupted: "},
        {"model.lengthcut", "download interrupted: "},
        {"model.norange", "download interrupted: the server's partial answer does not continue the file"},
        // A partial answer holding the whole file again: the install starts over from the first byte.
        {"model.wholeagain", ""},
        // A checksum proves a body without a stated length whole.
        {"model.proven", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Json last = f.install(c.id);
        // An empty text marks a case that must succeed.
        if (c.error.empty()) {
            EXPECT_EQ(last["phase"], "installed") << last;
            continue;
        }
        EXPECT_EQ(last["phase"], "error");
        EXPECT_TRUE(last["error"].get<std::string>().starts_with(c.error)) << last["error"];
        EXPECT_FALSE(pack_installed(c.id));
    }
    // Appending the answer to the 1,000 bytes held would have given 6,000 bytes. The file must be
    // exactly the 5,000 of the body.
    EXPECT_EQ(read_text(pack_dir("model.wholeagain") / "e.bin"), body);
}

// Checks the stall limit on a bare transfer first, where it can be shortened, and then a cancel
// through the app while the server is silent.
TEST(Install, AStalledServerTimesOutAndCancelEndsItPromptly) {
    InstallFixture f;
    // The last argument is how much is sent before the server falls silent: 300 KiB of 8 MiB here,
    // nothing at all for the next one.
    f.server.add_stalled("stalled.bin", 8 * 1024 * 1024, 300 * 1024);
    f.server.add_stalled("silent.bin", 8 * 1024 * 1024, 0);
    fs::create_directories(f.home / "t");
    Transfer t{f.server.url("silent.bin"), f.home / "t/silent.part", nullptr, nullptr};
    // Must be set before the transfer runs; one second keeps the test short.
    t.stall_limit = 1s;
    auto r = run_transfer(t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, TransferFailure::Kind::Interrupted);
    // The flag tells a silent server from a connection that broke, since both count as
    // interrupted.
    EXPECT_TRUE(r.error().timed_out);

    f.catalogue(Json::array({test_pack("model.stalled", f.server.url("stalled.bin"), "file", 8)}));
    ASSERT_TRUE(f.app->call("install_pack", {{"id", "model.stalled"}}));
    // Makes a predicate for the main loop. n is captured by value because the parameter is gone by
    // the time the loop calls the predicate.
    auto asked = [&](size_t n) { return [&, n] { return f.server.ranges("stalled.bin").size() >= n; }; };
    f.app->shell().run_until(asked(1), std::chrono::steady_clock::now() + 30s);
    ASSERT_TRUE(asked(1)()) << "the download never started";
    // Waiting for all 307,200 bytes makes sure the cancel meets a transfer that is blocked waiting
    // for data, not one that would notice it with the next piece.
    ASSERT_TRUE(f.received("model.stalled", 300 * 1024)) << "the first bytes never arrived";
    ASSERT_TRUE(f.app->call("cancel_install", {{"id", "model.stalled"}}));
    // Ended by the cancel while the server still holds the connection open, not by the stall limit.
    EXPECT_EQ(f.finish("model.stalled", 60s)["phase"], "cancelled");
    EXPECT_FALSE((*f.app->call("list_packs"))[0]["downloading"].get<bool>());
    EXPECT_FALSE(fs::exists(pack_dir("model.stalled")));
    // The pack is free again: a new install asks the server anew.
    ASSERT_TRUE(f.app->call("install_pack", {{"id", "model.stalled"}}));
    f.app->shell().run_until(asked(2), std::chrono::steady_clock::now() + 30s);
    EXPECT_TRUE(asked(2)());
}

// Quitting is not cancelling: the bytes already received stay for a later start, and the pack is
// not marked as installed.
TEST(Install, QuitDuringAStalledDownloadKeepsThePartialFile) {
    InstallFixture f;
    f.server.add_stalled("stalled.bin", 8 * 1024 * 1024, 300 * 1024);
    f.catalogue(Json::array({test_pack("model.stalled", f.server.url("stalled.bin"), "file", 8)}));
    ASSERT_TRUE(f.app->call("install_pack", {{"id", "model.stalled"}}));
    auto asked = [&] { return !f.server.ranges("stalled.bin").empty(); };
    f.app->shell().run_until(asked, std::chrono::steady_clock::now() + 30s);
    ASSERT_TRUE(asked()) << "the download never started";
    // The first bytes arrive; then the server sends nothing more.
    ASSERT_TRUE(f.received("model.stalled", 300 * 1024)) << "the first bytes never arrived";

    // A true answer means the running download ended in time, although the server still holds the
    // connection open.
    EXPECT_TRUE(f.app->app().shutdown()) << "the download did not stop at quit";
    EXPECT_TRUE(install_state(f.app->app()).installing.empty());
    // The exact size shows that everything reported as received had also reached the file when the
    // app stopped.
    EXPECT_EQ(fs::file_size(pack_dir("model.stalled") / "stalled.bin.part"), 300u * 1024)
        << "the partial file is kept for the next install to resume";
    EXPECT_FALSE(pack_installed("model.stalled"));
    for (const auto& p : f.progress("model.stalled")) EXPECT_NE(p["phase"], "cancelled");
}

// Puts no test catalogue in place, so these ids are looked up in the one the app loads by itself.
TEST(Install, CommandFailuresAndRemoval) {
    TempHome home;
    TestApp t;
    struct Case {
        const char* command;
        const char* id;
        const char* error;
    };
    // "../.." must be turned down as an unknown id before it is used as a path, because as a path
    // it would name a folder above the packs. The user file written below is the witness.
    const Case cases[] = {
        {"install_pack", "model.nope", "unknown pack model.nope"},
        {"install_pack", "sidecar.stt-mlx", "MLX speech runtime is not published yet"},
        {"remove_pack", "../..", "unknown pack ../.."},
        {"remove_pack", "model.nope", "unknown pack model.nope"},
    };
    // The folder exists on disk, yet the removal must still refuse it: the catalogue decides what
    // a pack is, not the presence of a folder.
    fs::create_directories(*packs_root() / "model.nope");
    write_text(home / ".local/share/Harlum/keep.txt", "user data");
    for (const auto& c : cases) {
        auto r = t.call(c.command, {{"id", c.id}});
        ASSERT_FALSE(r) << c.command << " " << c.id;
        EXPECT_EQ(r.error().message, c.error);
    }
    EXPECT_TRUE(fs::exists(home / ".local/share/Harlum/keep.txt"));
    // These requests are refused in the answer to the call itself, so no install begins and no
    // progress is sent.
    EXPECT_TRUE(t.events().empty());

    // "mlx": the model-hub folder goes, the pack folder stays.
    fs::path hub = *model_hub_cache_dir(find_pack("mlx.kokoro")->repo);
    // Both folders are created so that the removal has the chance to delete the wrong one.
    fs::create_directories(hub / "snapshots/abc");
    fs::create_directories(pack_dir("mlx.kokoro"));
    ASSERT_TRUE(t.call("remove_pack", {{"id", "mlx.kokoro"}}));
    EXPECT_FALSE(fs::exists(hub));
    EXPECT_TRUE(fs::exists(pack_dir("mlx.kokoro")));


    // Without an MLX sidecar no "mlx" pack can be installed.
    home.env().unset("HARLUM_REPO");
    int mlx = 0;
    auto packs = load_catalog();
    for (const auto& p : *packs) {
        if (p.kind != "mlx") continue;
        ++mlx;
        auto r = t.call("install_pack", {{"id", p.id}});
        ASSERT_FALSE(r) << p.id;
        EXPECT_EQ(r.error().message, kMlxUnavailable) << p.id;
    }
    // Keeps the loop from passing because it found nothing to check. The number has to follow the
    // catalogue when such a pack is added or dropped.
    EXPECT_EQ(mlx, 8);
    EXPECT_TRUE(t.events().empty());
}

// Pure functions checked with chosen numbers, apart from the one call that asks the real disk.
TEST(Install, SpaceCheckMirrorAndStatusTexts) {
    Pack pack;
    pack.label = "Tiny";
    pack.size_mb = 10;
    constexpr std::uint64_t MiB = 1 << 20;
    // For a pack of 10 MB the limit lies above 300 MiB and no higher than 320 MiB, so far more
    // than the pack's own size must be free. The text still says 1 GB, while 300 MiB is shown as
    // 0.3 GB.
    EXPECT_EQ(space_shortfall(pack, 300 * MiB),
              "'Tiny' needs about 1 GB free and this disk has 0.3 GB. Remove a model in Models, or free some space, and try again.");
    EXPECT_FALSE(space_shortfall(pack, 320 * MiB));
    EXPECT_FALSE(space_shortfall(pack, 0)) << "unknown free space skips the check";
    pack.size_mb = 2614;
    // The need grows with the pack: 2,614 MB asks for about 5 GB, nearly twice its size, so 3 GB
    // free is refused although the pack alone would fit.
    EXPECT_EQ(space_shortfall(pack, 3ull << 30),
              "'Tiny' needs about 5 GB free and this disk has 3.0 GB. Remove a model in Models, or free some space, and try again.");
    EXPECT_GT(free_disk_bytes(), 0u);

    const std::string hub = "https://huggingface.co/org/repo/resolve/main/m.onnx";
    // Only the host changes; the path is kept. An empty or unknown mirror name leaves the address
    // as it is.
    EXPECT_EQ(mirror_address(hub, "hf-mirror"), "https://hf-mirror.com/org/repo/resolve/main/m.onnx");
    EXPECT_EQ(mirror_address(hub, ""), hub);
    EXPECT_EQ(mirror_address(hub, "other"), hub);
    EXPECT_EQ(status_text(404), "404 Not Found");
    // A code without a known name is shown as the bare number.
    EXPECT_EQ(status_text(599), "599");
}

// Packs flagged for it are installed by the app itself after set-up, with no install command from
// the test.
TEST(Install, PrestageInstallsTheEnginePacksAfterStartUp) {
    InstallFixture f;
    f.server.add("engine.tar.gz", make_archive(ArchiveFormat::TarGz, {{"e/bin/llama-server", "#!/bin/sh\n", ""}}));
    // These two servers accept the request and never send a byte, so their packs can end only by a
    // cancel or at quit.
    f.server.add_stalled("stuck.tar.gz", 1 << 20, 0);
    f.server.add_stalled("hung.tar.gz", 1 << 20, 0);
    auto prestaged = [](const std::string& id, const std::string& url) {
        Json p = test_pack(id, url);
        p["prestage"] = true;
        return p;
    };
    // model.other shares the address of engine.llama but lacks the flag, so it proves that the
    // flag and not the address decides.
    f.catalogue(Json::array({prestaged("engine.llama", f.server.url("engine.tar.gz")), prestaged("engine.sherpa", ""),
                             test_pack("model.other", f.server.url("engine.tar.gz")),
                             prestaged("engine.gone", f.server.url("gone.tar.gz")),
                             prestaged("engine.stuck", f.server.url("stuck.tar.gz")),
                             prestaged("engine.hung", f.server.url("hung.tar.gz"))}));
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(f.app->app().run_setup());
    EXPECT_EQ(f.finish("engine.llama", 30s)["phase"], "installed");
    // At least eight seconds pass between set-up and the finished install, so the background
    // downloads do not begin at once. The waiting time above has to be longer than that.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 8s);
    EXPECT_TRUE(f.progress("engine.sherpa").empty()) << "a pack without an address is skipped";
    EXPECT_TRUE(f.progress("model.other").empty());

    // Failed first downloads leave no empty pack folders: a 404, a stalled one cancelled, a
    // stalled one stopped at quit.
    EXPECT_EQ(f.finish("engine.gone")["phase"], "error");
    EXPECT_FALSE(fs::exists(pack_dir("engine.gone")));
    // Both requests must be in before the first is cancelled, which shows that one hanging pack
    // does not hold up the next.
    auto asked = [&] { return !f.server.ranges("stuck.tar.gz").empty() && !f.server.ranges("hung.tar.gz").empty(); };
    f.app->shell().run_until(asked, std::chrono::steady_clock::now() + 30s);
    ASSERT_TRUE(asked());
    ASSERT_TRUE(f.app->call("cancel_install", {{"id", "engine.stuck"}}));
    EXPECT_EQ(f.finish("engine.stuck", 30s)["phase"], "cancelled");
    EXPECT_FALSE(fs::exists(pack_dir("engine.stuck")));
    // The folder exists while the download runs. Without this check its absence after quitting
    // would prove nothing.
    EXPECT_TRUE(fs::exists(pack_dir("engine.hung")));
    EXPECT_TRUE(f.app->app().shutdown());
    // No byte had arrived, so there is nothing to resume and the folder goes, unlike after a quit
    // with a partial file.
    EXPECT_FALSE(fs::exists(pack_dir("engine.hung")));
}

// Files of a list are finished one by one, and a finished one is worth keeping although the pack
// as a whole failed.
TEST(Install, AFailedFileListKeepsFinishedFilesAndTheRetryGoesOnFromThere) {
    InstallFixture f;
    const std::string first = blob(300000), second = blob(2000);
    // Only the first file is registered, so the second is answered as missing until it is added
    // further down.
    f.server.add("first.onnx", first);
    Json list = test_pack("model.pair", "", "file");
    list["files"] = {{{"url", f.server.url("first.onnx")}, {"name", "first.onnx"}}, {{"url", f.server.url("second.json")}, {"name", "second.json"}}};
    f.catalogue(Json::array({list}));

    // The second file is not there yet: the install fails, and the first file stays.
    Json last = f.install("model.pair");
    EXPECT_EQ(last["phase"], "error");
    // The folder did not exist before this attempt and stays all the same, because it holds a
    // complete file. A list that failed without one loses its folder.
    EXPECT_EQ(read_text(pack_dir("model.pair") / "first.onnx"), first);
    auto listed = f.app->call("list_packs");
    ASSERT_TRUE(listed);
    EXPECT_FALSE((*listed)[0]["installed"].get<bool>());
    EXPECT_FALSE((*listed)[0]["downloading"].get<bool>());

    // Once it is, a new install fetches only what is missing.
    f.server.add("second.json", second);
    EXPECT_EQ(f.install("model.pair")["phase"], "installed");
    // The count covers both installs: one request from the first, none from the retry.
    EXPECT_EQ(f.server.ranges("first.onnx").size(), 1u) << "the finished file was fetched again";
    EXPECT_EQ(read_text(pack_dir("model.pair") / "first.onnx"), first);
    EXPECT_EQ(read_text(pack_dir("model.pair") / "second.json"), second);
    EXPECT_TRUE(pack_installed("model.pair"));

    // Installing an installed pack again fetches everything anew.
    EXPECT_EQ(f.install("model.pair")["phase"], "installed");
    // The count rises to two: finished files are skipped only while the pack is incomplete, not
    // once it is installed.
    EXPECT_EQ(f.server.ranges("first.onnx").size(), 2u);
}

// Waits until the install of `id` has sent a "downloading" event.
void wait_downloading(InstallFixture& f, const std::string& id) {
    auto downloading = [&] {
        for (const auto& p : f.progress(id))
            if (p["phase"] == "downloading") return true;
        return false;
    };
    f.app->shell().run_until(downloading, std::chrono::steady_clock::now() + 30s);
    // A fatal check in a helper leaves only the helper. The calling test goes on and fails at its
    // own checks.
    ASSERT_TRUE(downloading());
}

// The removal must wait for the running install to end, or the worker could write into the folder
// after it was deleted.
TEST(Install, RemovingAPackWhileItInstallsCancelsTheInstallFirst) {
    InstallFixture f;
    f.server.add_slow("slow.bin", 200 * 1024 * 1024, 20ms);
    f.catalogue(Json::array({test_pack("model.slow", f.server.url("slow.bin"), "file", 200)}));
    ASSERT_TRUE(f.app->call("install_pack", {{"id", "model.slow"}}));
    wait_downloading(f, "model.slow");

    auto removed = f.app->call("remove_pack", {{"id", "model.slow"}});
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_TRUE(removed->is_null());
    // As soon as the removal has answered, the list is true.
    auto listed = f.app->call("list_packs");
    ASSERT_TRUE(listed);
    EXPECT_FALSE((*listed)[0]["downloading"].get<bool>());
    EXPECT_FALSE((*listed)[0]["installed"].get<bool>());
    EXPECT_FALSE(fs::exists(pack_dir("model.slow")));
    // The closing event may still be waiting for the main loop when the removal answers, so the
    // loop is run until it appears.
    EXPECT_EQ(f.finish("model.slow", 30s)["phase"], "cancelled");
    // Checked a second time, now that the install has ended, to show that nothing put the folder
    // back.
    EXPECT_FALSE(fs::exists(pack_dir("model.slow")));
}

// The main loop does not run between the cancel and the quit, so the clean-up may not depend on a
// later turn of the loop.
TEST(Install, CancelFollowedAtOnceByQuitLeavesNoFolder) {
    InstallFixture f;
    f.server.add_slow("slow.bin", 200 * 1024 * 1024, 20ms);
    f.catalogue(Json::array({test_pack("model.slow", f.server.url("slow.bin"), "file", 200)}));
    ASSERT_TRUE(f.app->call("install_pack", {{"id", "model.slow"}}));
    wait_downloading(f, "model.slow");
    ASSERT_TRUE(f.app->call("cancel_install", {{"id", "model.slow"}}));
    EXPECT_TRUE(f.app->app().shutdown());
    // The cancel came first and decides the outcome: the partial file is deleted and not kept as
    // it would be after a plain quit.
    EXPECT_FALSE(fs::exists(pack_dir("model.slow")));
}
