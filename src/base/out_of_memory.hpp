#pragma once
// What a failed allocation says wherever it is caught: one sentence, whatever ran out.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlum {

inline constexpr std::string_view kTooLargeForMemory = "this is too large to work on: there is not enough memory for it";

inline std::unexpected<Error> fail_out_of_memory() {
    return std::unexpected(Error{std::string(kTooLargeForMemory), ErrorKind::too_large});
}

}  // namespace harlum
