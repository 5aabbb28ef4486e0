#pragma once
// Failures are values: a kind that callers branch on, and one English sentence meant for the user.
// Code never matches the sentence; it branches on the kind.
#include <cstddef>
#include <expected>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace harlum {

// Every kind, once: the enum, the names the kinds carry across process boundaries and the list the
// page's own copy is checked against (`harlum-call --describe`) all come from this table.
#define HARLUM_ERROR_KINDS(X)                                                                            \
    X(failed)         /* anything without a more precise kind */                                         \
    X(invalid_input)  /* the caller's arguments or the input's content cannot be used */                 \
    X(not_found)      /* a file, note or record that is not there (a pack to get is `unavailable`) */    \
    X(exists)         /* the name is taken (an output that must not replace anything) */                 \
    X(too_large)      /* past a size, count or depth bound */                                            \
    X(unavailable)    /* a service, library, device or pack this system lacks or cannot reach now */     \
    X(not_regular)    /* an input that is not a regular file (a pipe, a device, a folder) */             \
    X(locked)         /* password-protected */                                                           \
    X(cancelled)      /* stopped by the user or by quit */

enum class ErrorKind {
#define HARLUM_KIND_ENUM(name) name,
    HARLUM_ERROR_KINDS(HARLUM_KIND_ENUM)
#undef HARLUM_KIND_ENUM
};

// An Error made without a kind is a plain failure.
static_assert(ErrorKind{} == ErrorKind::failed);

inline constexpr std::string_view kErrorKindNames[] = {
#define HARLUM_KIND_NAME(name) #name,
    HARLUM_ERROR_KINDS(HARLUM_KIND_NAME)
#undef HARLUM_KIND_NAME
};

// What this computer lacks for the work, where the core knows it, so that the page can offer the
// way to it without reading the sentence. Empty when nothing in particular is missing. A missing
// pack is always an `unavailable` failure: "pack:<id>" names the pack to download, "pack" alone
// any one of a kind. The page's own list is checked against `kNames` (`harlum-call --describe`).
namespace lacks {
inline constexpr std::string_view kMicrophone = "microphone";
inline constexpr std::string_view kSoundServer = "sound_server";
inline constexpr std::string_view kDiskSpace = "disk_space";
inline constexpr std::string_view kPack = "pack";
inline constexpr std::string_view kNames[] = {kMicrophone, kSoundServer, kDiskSpace, kPack};
inline std::string pack(std::string_view id) {
    return id.empty() ? std::string(kPack) : std::string(kPack) + ":" + std::string(id);
}
}  // namespace lacks

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::failed;
    std::string missing;

    bool is(ErrorKind k) const { return kind == k; }
};

// The kind's name where an error crosses a process boundary (the helper's JSON answer, the page).
inline const char* kind_name(ErrorKind kind) {
    auto i = static_cast<std::size_t>(kind);
    return i < std::size(kErrorKindNames) ? kErrorKindNames[i].data() : "failed";
}

// An unknown name (or none) reads as `failed`.
inline ErrorKind kind_from_name(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kErrorKindNames); ++i)
        if (name == kErrorKindNames[i]) return static_cast<ErrorKind>(i);
    return ErrorKind::failed;
}

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected(Error{std::move(message), kind});
}
// A failure for want of something this computer lacks (a name from `lacks` above).
inline std::unexpected<Error> fail_missing(ErrorKind kind, std::string missing, std::string message) {
    return std::unexpected(Error{std::move(message), kind, std::move(missing)});
}
// A failure for want of a pack to download (`id` empty: any one of a kind).
inline std::unexpected<Error> fail_missing_pack(std::string_view id, std::string message) {
    return std::unexpected(Error{std::move(message), ErrorKind::unavailable, lacks::pack(id)});
}

}  // namespace harlum

// Unwraps a Result or returns its error from the enclosing function (GCC/Clang statement expression).
#define TRY(expr)                                                                  \
    ({                                                                             \
        auto&& try_result_ = (expr);                                               \
        if (!try_result_) return std::unexpected(std::move(try_result_).error());  \
        std::move(*try_result_);                                                   \
    })

// For Result<void>.
#define TRY_VOID(expr)                                                             \
    do {                                                                           \
        auto&& try_result_ = (expr);                                               \
        if (!try_result_) return std::unexpected(std::move(try_result_).error());  \
    } while (0)
