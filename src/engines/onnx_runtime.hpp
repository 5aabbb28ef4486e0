#pragma once
// ONNX Runtime, loaded at run time from the speech engine pack. A successful load lasts for the
// life of the process; a failed one is tried again at the next call, so installing the speech
// engine after a "not found" helps without a restart.
#include <filesystem>
#include <string>

#include "base/result.hpp"

struct OrtApi;
struct OrtEnv;

namespace harlum {

struct OnnxRuntime {
    const OrtApi* api = nullptr;  // C API version kOrtApiVersion
    OrtEnv* env = nullptr;        // the process-wide environment
    std::string version;          // as the library reports it, e.g. "1.21.0"
    std::filesystem::path library;
};

// The C API version requested: runtimes from 1.17 on offer it.
inline constexpr unsigned kOrtApiVersion = 17;

// Loads the runtime once; later calls answer the stored success at once.
Result<void> ensure_onnx_runtime();
// The loaded runtime (loading it first when needed).
Result<const OnnxRuntime*> onnx_runtime();

}  // namespace harlum
