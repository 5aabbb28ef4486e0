/*
 * Checks how packs are located, judged installed, searched for files and reported when missing.
 * Most tests build small pack folders under a temporary home, where dummy files stand for models
 * because presence and names are what is tested. Installed state rests on a marker file plus the
 * files that a pack's arguments name, looked up in its content folder. Two tests run the separate
 * harlum-call program instead, to see the answers as a caller gets them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "engines/catalogue.hpp"
#include "engines/install.hpp"
#include "engines/packs.hpp"
#include "media/wav.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {
// One byte is enough, as no test here reads the content. Missing parent folders are created along
// the way, which the callers rely on.
void touch(const fs::path& p) { write_text(p, "x"); }
}  // namespace

TEST(Packs, FoldersFollowTheDataHome) {
    TempHome home;
    EXPECT_EQ(*packs_root(), home / ".local/share/Harlum/packs");
    EXPECT_EQ(pack_dir("engine.sherpa"), *packs_root() / "engine.sherpa");
    // The cache folder is named after the repository, with "models--" in front and the slash
    // turned into "--".
    EXPECT_EQ(*model_hub_cache_dir("mlx-community/Kokoro-82M-bf16"),
              home / ".cache/huggingface/hub/models--mlx-community--Kokoro-82M-bf16");
}

// A user without a home folder (HOME unset, unknown to the user database) has no packs folder:
// nothing counts as installed, and an install is refused with a sentence instead of being kept
// in the shared temporary folder, from where other users' files would run.
TEST(Packs, WithoutAHomeFolderPacksAreRefused) {
    // Changing to another user id needs root, so the test is skipped for everyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can run a program as a user without a home folder";
    auto call = [](const std::string& command, const std::string& args) {
        // "env -i" clears the environment, so HOME cannot leak in from the test run, and PATH has
        // to be given again.
        auto run = run_program({"/usr/bin/setpriv", "--reuid=4242", "--regid=4242", "--clear-groups", "/usr/bin/env", "-i",
                                "PATH=/usr/bin:/bin", (build_dir() / "harlum-call").string(), command, args});
        // The program may print other lines first, so the answer is taken from the last line that
        // starts with a brace. If there is no such line after a line break, the whole output is
        // parsed, and text that is not JSON becomes null.
        auto cut = run.out.rfind("\n{");
        return parse_json(cut == std::string::npos ? run.out : run.out.substr(cut + 1)).value_or(Json());
    };
    const std::string refused = "Downloaded packs are kept in your home folder, and none was found: set HOME to it and try again.";
    EXPECT_EQ(call("install_pack", R"({"id":"model.kws-en"})"), Json({{"error", refused}, {"kind", "unavailable"}}));
    auto packs = call("list_packs", "{}")["ok"];
    // An empty list would pass the loop below without checking anything. Listing must still work
    // without a home folder; only installing and removing are refused.
    ASSERT_TRUE(packs.is_array() && !packs.empty()) << packs.dump();
    for (const auto& p : packs) {
        EXPECT_EQ(p["installed"], false) << p["id"];
        EXPECT_EQ(p["path"], "") << p["id"];
    }
    EXPECT_EQ(call("remove_pack", R"({"id":"model.kws-en"})"), Json({{"error", refused}, {"kind", "unavailable"}}));
}

TEST(Packs, ContentFolder) {
    TempHome home;
    fs::path one = pack_dir("model.a");
    fs::create_directories(one / "top");
    touch(one / ".installed");
    // Archives often unpack into one folder of their own. With a single sub-folder beside the
    // marker, that folder holds the content.
    EXPECT_EQ(pack_content_dir("model.a"), one / "top");

    fs::path files = pack_dir("model.b");
    touch(files / "a.onnx");
    touch(files / ".installed");
    EXPECT_EQ(pack_content_dir("model.b"), files);

    fs::path two = pack_dir("model.c");
    fs::create_directories(two / "x");
    fs::create_directories(two / "y");
    // Two sub-folders leave no clear choice, so the pack folder itself is used, as it is when
    // there are none.
    EXPECT_EQ(pack_content_dir("model.c"), two);

    fs::path linked = pack_dir("model.d");
    fs::create_directories(linked);
    fs::create_directory_symlink(two / "x", linked / "link");
    // A link to a folder counts as a sub-folder, and the path returned goes through the link and
    // is not resolved.
    EXPECT_EQ(pack_content_dir("model.d"), linked / "link");

    EXPECT_EQ(pack_content_dir("model.missing"), pack_dir("model.missing"));
}

TEST(Packs, InstalledNeedsMarkerAndTheFilesItsArgumentsName) {
    TempHome home;
    // model.kokoro-multi names lexicon files after a comma; model.pocket-tts a file in a sub-folder.
    fs::path kokoro = pack_dir("model.kokoro-multi") / "kokoro-int8-multi-lang-v1_1";
    for (const char* f : {"voices.bin", "tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt"}) touch(kokoro / f);
    fs::create_directories(kokoro / "espeak-ng-data");
    fs::create_directories(kokoro / "dict");
    EXPECT_FALSE(pack_installed("model.kokoro-multi")) << "no marker";
    ASSERT_TRUE(write_install_marker(pack_dir("model.kokoro-multi")));
    auto marker = read_text(pack_dir("model.kokoro-multi") / ".installed");
    EXPECT_EQ(marker.size(), 20u) << marker;  // 2026-01-01T00:00:00Z
    EXPECT_TRUE(pack_installed("model.kokoro-multi"));
    // This file is the second name in a comma-separated argument, so the check must look at each
    // name in the list and not just the first.
    fs::remove(kokoro / "lexicon-zh.txt");
    EXPECT_FALSE(pack_installed("model.kokoro-multi"));

    fs::path pocket = pack_dir("model.pocket-tts") / "sherpa-onnx-pocket-tts-int8-2026-01-26";
    for (const char* f : {"encoder.onnx", "decoder.int8.onnx", "lm_flow.int8.onnx", "lm_main.int8.onnx",
                          "text_conditioner.onnx", "token_scores.json", "vocab.json"})
        touch(pocket / f);
    touch(pack_dir("model.pocket-tts") / ".installed");
    // The marker is there, but the one file that lies in a sub-folder is not yet. Creating it
    // below is enough to complete the pack.
    EXPECT_FALSE(pack_installed("model.pocket-tts"));
    touch(pocket / "test_wavs/bria.wav");
    EXPECT_TRUE(pack_installed("model.pocket-tts"));

    // No arguments: the marker alone.
    touch(pack_dir("model.denoiser") / ".installed");
    EXPECT_TRUE(pack_installed("model.denoiser"));

    // An id the catalogue does not have: the marker alone.
    EXPECT_FALSE(pack_installed("model.nope"));
    touch(pack_dir("model.nope") / ".installed");
    EXPECT_TRUE(pack_installed("model.nope"));

    // "mlx": a non-empty snapshots folder in the model-hub cache, marker or not.
    fs::path hub = *model_hub_cache_dir(find_pack("mlx.kokoro")->repo);
    EXPECT_FALSE(pack_installed("mlx.kokoro"));
    fs::create_directories(hub / "snapshots");
    // An empty snapshots folder is not enough; one entry in it, whatever its name, makes the pack
    // installed.
    EXPECT_FALSE(pack_installed("mlx.kokoro"));
    fs::create_directories(hub / "snapshots/abc");
    EXPECT_TRUE(pack_installed("mlx.kokoro"));
}

// The answers are kept between asks: each change below must still be seen by the next one.
TEST(Packs, InstalledStateFollowsInstallsRemovalsAndHandEdits) {
    // Asks through the list_packs command of a fresh application, so the listing is held to the
    // same answer as pack_installed. An id that is not listed counts as not installed.
    auto installed_in_list = [](std::string_view id) {
        TestApp t;
        auto packs = t.call("list_packs", Json::object());
        EXPECT_TRUE(packs) << packs.error().message;
        if (packs)
            for (const auto& item : *packs)
                if (item["id"] == id) return item["installed"].get<bool>();
        return false;
    };
    // The second round repeats the same ids under another home. An answer kept by id alone would
    // still say "installed" at the first check.
    for (int round = 0; round < 2; ++round) {
        TempHome home;  // a new home: nothing read under the previous one may leak through
        EXPECT_FALSE(pack_installed("model.denoiser"));
        fs::create_directories(pack_dir("model.denoiser"));
        // The pack folder exists but has no marker yet. This "no" is asked for on purpose, so that
        // writing the marker has to overturn a kept answer.
        EXPECT_FALSE(pack_installed("model.denoiser"));
        ASSERT_TRUE(write_install_marker(pack_dir("model.denoiser")));
        EXPECT_TRUE(pack_installed("model.denoiser"));
        EXPECT_TRUE(installed_in_list("model.denoiser"));
        ASSERT_TRUE(remove_pack("model.denoiser"));
        EXPECT_FALSE(pack_installed("model.denoiser"));
        EXPECT_FALSE(installed_in_list("model.denoiser"));

        fs::path kokoro = pack_dir("model.kokoro-multi") / "kokoro-int8-multi-lang-v1_1";
        for (const char* f : {"voices.bin", "tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt"}) touch(kokoro / f);
        fs::create_directories(kokoro / "espeak-ng-data");
        fs::create_directories(kokoro / "dict");
        ASSERT_TRUE(write_install_marker(pack_dir("model.kokoro-multi")));
        EXPECT_TRUE(pack_installed("model.kokoro-multi"));
        // A second content folder: the pack folder itself is then the content folder.
        fs::create_directories(pack_dir("model.kokoro-multi") / "extra");
        // With two sub-folders the content folder becomes the pack folder, and the files, one
        // level further down, are no longer where the arguments point. Removing "extra" restores
        // the first state without touching any of them.
        EXPECT_FALSE(pack_installed("model.kokoro-multi"));
        fs::remove(pack_dir("model.kokoro-multi") / "extra");
        EXPECT_TRUE(pack_installed("model.kokoro-multi"));
        // The rename changes only the inner content folder, not the marker or the pack folder.
        // Watching just those two would miss it.
        fs::rename(kokoro / "tokens.txt", kokoro / "tokens.old");
        EXPECT_FALSE(pack_installed("model.kokoro-multi"));
        fs::rename(kokoro / "tokens.old", kokoro / "tokens.txt");
        EXPECT_TRUE(pack_installed("model.kokoro-multi"));
        // Deletes everything behind the program's back, without remove_pack, so the kept answer
        // must notice that the folder is gone.
        fs::remove_all(*packs_root());
        EXPECT_FALSE(pack_installed("model.kokoro-multi"));
    }
}

TEST(Packs, FindFileDepthLimit) {
    TempDir dir;
    fs::path six = dir.path() / "1/2/3/4/5/6";
    fs::path seven = dir.path() / "a/b/c/d/e/f/g";
    touch(six / "six.txt");
    touch(seven / "seven.txt");
    fs::create_directories(dir.path() / "named.txt");  // a folder is never the answer
    // A file six folders below the start is found; the one seven folders down is beyond the limit.
    EXPECT_EQ(find_file_in_dir(dir.path(), "six.txt"), six / "six.txt");
    EXPECT_FALSE(find_file_in_dir(dir.path(), "seven.txt"));
    EXPECT_FALSE(find_file_in_dir(dir.path(), "named.txt"));
    EXPECT_FALSE(find_file_in_dir(dir.path() / "missing", "six.txt"));
    // A link loop ends at the depth limit.
    fs::create_directory_symlink(dir.path(), dir.path() / "1/loop");
    EXPECT_FALSE(find_file_in_dir(dir.path(), "nothing-here"));
}

TEST(Packs, BestOnnxFile) {
    struct Case {
        std::vector<std::string> files;
        std::string expected;
    };
    // "int8" beats "quantized" and the plain name, and an optimized model beats a plain one even
    // from a sub-folder. The mixed-case spelling in the second case earns no such preference.
    // Without any ONNX file there is no result, written here as an empty string.
    const Case cases[] = {
        {{"model.onnx", "model.int8.onnx", "model_quantized.onnx"}, "model.int8.onnx"},
        {{"encoder.onnx", "Decoder_Optimized.ONNX"}, "encoder.onnx"},
        {{"model.onnx", "sub/model_optimized.onnx"}, "model_optimized.onnx"},
        {{"tokens.txt"}, ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& f : c.files) touch(dir.path() / f);
        auto best = best_onnx_file(dir.path());
        EXPECT_EQ(best ? best->filename().string() : "", c.expected) << c.files.front();
    }
}

TEST(Packs, ExpandArguments) {
    TempDir dir;
    // With no model in the folder the placeholder becomes empty text; the argument stays and no
    // error is raised.
    EXPECT_EQ(expand_pack_args({"--vits-model={onnx}"}, dir.path()), std::vector<std::string>{"--vits-model="});
    touch(dir.path() / "m.int8.onnx");
    std::string d = dir.path().string();
    // {dir} is replaced wherever it occurs, here twice in one argument. Arguments without a
    // placeholder pass unchanged, including spaces, colons and non-ASCII characters.
    EXPECT_EQ(expand_pack_args({"--a={dir}/x.txt,{dir}/y.txt", "--m={onnx}", "keywords=▁HE Y :3.0 @Hey", "--plain"}, dir.path()),
              (std::vector<std::string>{"--a=" + d + "/x.txt," + d + "/y.txt", "--m=" + d + "/m.int8.onnx",
                                        "keywords=▁HE Y :3.0 @Hey", "--plain"}));
}

TEST(Packs, EngineFile) {
    TempHome home;
    auto missing = engine_file("engine.sherpa", "sherpa-onnx-offline");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "the engine pack 'engine.sherpa' is not installed yet");
    EXPECT_TRUE(missing.error().is(ErrorKind::unavailable));
    // The pack is named in a field of its own, so callers need not read it out of the message.
    EXPECT_EQ(missing.error().missing, "pack:engine.sherpa");
    fs::path bin = pack_dir("engine.sherpa") / "sherpa-onnx-v1.13.7-linux-x64-shared/bin";
    touch(bin / "sherpa-onnx-offline");
    touch(pack_dir("engine.sherpa") / ".installed");
    // The file is searched for inside the pack, so the caller does not need to know the versioned
    // folder or "bin".
    EXPECT_EQ(engine_file("engine.sherpa", "sherpa-onnx-offline").value(), bin / "sherpa-onnx-offline");
    auto absent = engine_file("engine.sherpa", "llama-server");
    ASSERT_FALSE(absent);
    // Here the pack is installed and only the program is absent, which gets a different message
    // from a missing pack.
    EXPECT_EQ(absent.error().message, "llama-server not found in pack engine.sherpa");
}

// However a feature finds a pack missing (its own check, the engine's program, ONNX Runtime, a
// model for a chat or a voice), the real dispatcher answers the one kind for it and names the
// pack: the page offers Models on that alone.
TEST(Packs, AMissingPackIsUnavailableAndNamedWhereverItIsFound) {
    TempHome home;
    auto wav = home / "take.wav";
    // a tone: a silent take ends before any engine is asked
    std::vector<std::int16_t> tone(16000);
    // A square wave that repeats every 40 samples: at 16000 samples a second that is 400 Hz, and
    // the 16000 samples last one second.
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 40 < 20) ? 3000 : -3000);
    ASSERT_TRUE(write_wav_pcm16(wav, 1, 16000, tone));
    auto png = home / "dot.png";
    // The length of 67 is given because the data contains zero bytes, at the first of which a
    // plain C string would end. The literal is split before "c" and "B" because both are hex
    // digits and would be read as part of the escape in front of them.
    write_text(png, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde\0\0\0\x0cIDAT"
                                "\x08\xd7" "c\xf8\xcf\xc0\0\0\x03\x01\x01\0\x18\xdd\x8d\xb0\0\0\0\0IEND\xae" "B`\x82", 67));
    struct Case {
        const char* command;
        Json args;
        const char* missing;
    };
    // Nothing is installed in this home, so the engine packs are missing too. The expected answer
    // still names the pack of the model that the command needs.
    const Case cases[] = {
        {"photo_upscale", {{"image", png.string()}}, "pack:model.upscale"},
        {"transcribe_file", {{"path", wav.string()}, {"engine", "model.moonshine-base"}}, "pack:model.moonshine-base"},
        {"tts_to_file", {{"text", "hello"}, {"engine", "model.piper-lessac"}}, "pack:model.piper-lessac"},
        {"denoise_audio", {{"path", wav.string()}}, "pack:model.denoiser"},
        {"wake_start", Json::object(), "pack:model.kws-en"},
        {"chat", {{"requestId", "r1"}, {"model", "model.qwen35-2b"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}},
         "pack:model.qwen35-2b"},
    };
    for (const auto& c : cases) {
        // Each case runs in a process of its own, so no state kept by an earlier command can
        // affect the next answer.
        auto run = run_program({(build_dir() / "harlum-call").string(), c.command, c.args.dump()});
        auto cut = run.out.rfind("\n{");
        auto answer = parse_json(cut == std::string::npos ? run.out : run.out.substr(cut + 1)).value_or(Json());
        EXPECT_EQ(answer.value("kind", ""), "unavailable") << c.command << ": " << run.out << run.err;
        EXPECT_EQ(answer.value("missing", ""), c.missing) << c.command << ": " << run.out;
    }
}
