/*
 * Finds, loads and checks the ONNX Runtime library, then keeps one API table and environment for
 * the whole process. onnx_runtime holds the mutex around load, which goes from file search through
 * version check to environment creation and closes the library again when a later step fails. Only
 * a success is stored, so a failure leaves the next call free to retry.
 */
#include "engines/onnx_runtime.hpp"

#include <dlfcn.h>

#include <charconv>
#include <mutex>
#include <onnxruntime_c_api.h>

#include "base/log.hpp"
#include "engines/packs.hpp"

namespace harlum {
namespace {

std::mutex load_mutex;
// Read and written under load_mutex.
const OnnxRuntime* loaded = nullptr;  // set once, never cleared

// The library in the speech engine pack: the plain name first, then a versioned one.
std::optional<fs::path> find_library() {
    fs::path dir = pack_dir("engine.sherpa");
    if (auto plain = find_file_in_dir(dir, "libonnxruntime.so")) return plain;
    return find_file_where(dir, [](const std::string& name) { return name.starts_with("libonnxruntime.so.1"); });
}

// "1.21.0" → 21; nullopt when the second number cannot be read.
std::optional<int> minor_version(std::string_view v) {
    auto dot = v.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto rest = v.substr(dot + 1);
    int minor = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), minor);
    // The number must end at a dot or at the end of the text: "1.17" and "1.17.1" give 17,
    // "1.17-dev" gives nullopt.
    if (ec != std::errc() || (end != rest.data() + rest.size() && *end != '.')) return std::nullopt;
    return minor;
}

Result<const OnnxRuntime*> load() {
    auto path = find_library();
    if (!path) return fail_missing_pack("engine.sherpa", "ONNX Runtime not found; install the speech engine pack first");
    std::string where = path->string();
    // RTLD_NOW makes an unresolved function fail here and not at a later call; RTLD_LOCAL keeps
    // the library's symbols from being used to resolve those of libraries loaded later.
    void* handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return fail("could not load ONNX Runtime from " + where + ": " + (reason ? reason : "unknown reason"));
    }
    using GetApiBase = const OrtApiBase* (*)();
    auto get_base = reinterpret_cast<GetApiBase>(dlsym(handle, "OrtGetApiBase"));
    if (!get_base) {
        dlclose(handle);
        return fail("the library " + where + " does not export OrtGetApiBase");
    }
    const OrtApiBase* base = get_base();
    const char* version_text = base && base->GetVersionString ? base->GetVersionString() : nullptr;
    std::string version = version_text ? version_text : "";
    auto minor = minor_version(version);
    // Compared as a number, so "1.9.0" gives 9 and is refused. A null base leaves the version
    // empty and also ends here, before base is used below.
    if (!minor || !version.starts_with("1.") || *minor < 17) {
        dlclose(handle);
        return fail("the library " + where + " is not compatible: ONNX Runtime 1.17 or later is required, found version \"" +
                    version + "\"");
    }
    const OrtApi* api = base->GetApi(kOrtApiVersion);
    if (!api) {
        dlclose(handle);
        return fail("the library " + where + " does not offer the ONNX Runtime C API version " + std::to_string(kOrtApiVersion));
    }
    OrtEnv* env = nullptr;
    if (OrtStatus* status = api->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "harlum", &env)) {
        // The text belongs to the status, so it is copied before the release.
        std::string message = api->GetErrorMessage(status);
        api->ReleaseStatus(status);
        dlclose(handle);
        return fail(message);
    }
    log::info("engines", "ONNX Runtime {} loaded from {}", version, where);
    // The library stays open because api points into it.
    return new OnnxRuntime{api, env, version, *path};  // kept for the life of the process
}

}  // namespace

Result<const OnnxRuntime*> onnx_runtime() {
    // Held during the load too, so callers that arrive together wait and share one environment.
    std::lock_guard lock(load_mutex);
    if (loaded) return loaded;
    auto result = load();
    if (result) loaded = *result;
    return result;
}

Result<void> ensure_onnx_runtime() {
    TRY_VOID(onnx_runtime());
    return {};
}

}  // namespace harlum
