#pragma once
// Failures are values: a kind that callers branch on, and one English sentence meant for the user.
// Code never matches the sentence; it branches on the kind.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace harlum {

enum class ErrorKind {
    failed,         // anything without a more precise kind
    invalid_input,  // the caller's arguments or the input's content cannot be used
    not_found,      // a file, note, pack, model or record that is not there
    exists,         // the name is taken (an output that must not replace anything)
    too_large,      // past a size, count or depth bound
    unavailable,    // a service, library, device or pack this system lacks or cannot reach now
    not_regular,    // an input that is not a regular file (a pipe, a device, a folder)
    locked,         // password-protected
    cancelled,      // stopped by the user or by quit
};

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::failed;

    bool is(ErrorKind k) const { return kind == k; }
};

// The kind's name where an error crosses a process boundary (the helper's JSON answer).
inline const char* kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::invalid_input: return "invalid_input";
        case ErrorKind::not_found: return "not_found";
        case ErrorKind::exists: return "exists";
        case ErrorKind::too_large: return "too_large";
        case ErrorKind::unavailable: return "unavailable";
        case ErrorKind::not_regular: return "not_regular";
        case ErrorKind::locked: return "locked";
        case ErrorKind::cancelled: return "cancelled";
        case ErrorKind::failed: break;
    }
    return "failed";
}

inline ErrorKind kind_from_name(std::string_view name) {
    for (auto k : {ErrorKind::invalid_input, ErrorKind::not_found, ErrorKind::exists, ErrorKind::too_large,
                   ErrorKind::unavailable, ErrorKind::not_regular, ErrorKind::locked, ErrorKind::cancelled})
        if (name == kind_name(k)) return k;
    return ErrorKind::failed;
}

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }
inline std::unexpected<Error> fail(ErrorKind kind, std::string message) {
    return std::unexpected(Error{std::move(message), kind});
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
