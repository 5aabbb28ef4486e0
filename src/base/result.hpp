#pragma once
// Failures are values: one English sentence meant for the user.
#include <expected>
#include <string>
#include <utility>

namespace harlum {

struct Error {
    std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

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
