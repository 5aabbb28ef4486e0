/*
 * Takes the ONNX Runtime loader through its failures and then a success, using libraries compiled
 * on the spot and a real one from the setup cache. Each stage swaps the library in the speech
 * engine's pack folder and asks again. The order matters: a failure must leave the loader able to
 * try again, while a success is kept for the rest of the process.
 */
#include <gtest/gtest.h>

#include "engines/onnx_runtime.hpp"
#include "engines/packs.hpp"
#include "support/support.hpp"

using namespace harlum;
using namespace harlum::test;

namespace {

// Builds a shared library from C source with the system compiler.
void build_library(const fs::path& source_dir, const std::string& source, const fs::path& out) {
    fs::create_directories(out.parent_path());
    write_text(source_dir / "lib.c", source);
    // The source folder reuses one lib.c, and "out" is overwritten, so each build replaces the
    // library of the stage before.
    auto r = run_program({"cc", "-shared", "-fPIC", "-o", out.string(), (source_dir / "lib.c").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace

// One process-wide loader: the cases run in order in one test.
TEST(OnnxRuntime, LoadsTheRealLibraryAndRefusesOthers) {
    TempHome home;
    TempDir scratch;
    fs::path lib_dir = pack_dir("engine.sherpa") / "sherpa-onnx-v1.13.7-linux-x64-shared/lib";

    auto missing = ensure_onnx_runtime();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "ONNX Runtime not found; install the speech engine pack first");

    build_library(scratch.path(), "int unrelated(void) { return 1; }\n", lib_dir / "libonnxruntime.so");
    auto no_entry = ensure_onnx_runtime();
    ASSERT_FALSE(no_entry);
    // The library opens but lacks the entry point. The message gives the full path, so the user
    // can tell which file was picked.
    EXPECT_EQ(no_entry.error().message, "the library " + (lib_dir / "libonnxruntime.so").string() + " does not export OrtGetApiBase");

    build_library(scratch.path(), R"(
        typedef struct { const void* (*GetApi)(unsigned); const char* (*GetVersionString)(void); } Base;
        static const void* get_api(unsigned v) { return 0; }
        static const char* version(void) { return "1.16.3"; }
        static const Base base = {get_api, version};
        const Base* OrtGetApiBase(void) { return &base; }
    )", lib_dir / "libonnxruntime.so");
    // The table answers every API request with null, as a runtime does that is too old for the
    // version asked for. The loader then reads the version string for its message.
    auto old = ensure_onnx_runtime();
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().message, "the library " + (lib_dir / "libonnxruntime.so").string() +
                                       " is not compatible: ONNX Runtime 1.17 or later is required, found version \"1.16.3\"");

    // The real runtime, under its versioned name as the npm package ships it.
    fs::remove(lib_dir / "libonnxruntime.so");
    // Only the versioned name exists now, so the loader must also accept "libonnxruntime.so.1".
    fs::copy_file(setup_cache() / "onnxruntime/lib/libonnxruntime.so.1", lib_dir / "libonnxruntime.so.1");
    auto loaded = onnx_runtime();
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_TRUE((*loaded)->version.starts_with("1.")) << (*loaded)->version;
    EXPECT_NE((*loaded)->api, nullptr);
    EXPECT_NE((*loaded)->env, nullptr);
    EXPECT_EQ((*loaded)->library, lib_dir / "libonnxruntime.so.1");
    std::cout << "ONNX Runtime " << (*loaded)->version << "\n";

    // Success is kept even when the pack goes away.
    fs::remove_all(pack_dir("engine.sherpa"));
    EXPECT_TRUE(ensure_onnx_runtime());
}
