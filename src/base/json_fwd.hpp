#pragma once
// The JSON value type alone, for headers that only name it in declarations; the library's
// templates come with base/json.hpp where values are built or read.
#include <nlohmann/json_fwd.hpp>

namespace harlum {

using Json = nlohmann::ordered_json;

}  // namespace harlum
