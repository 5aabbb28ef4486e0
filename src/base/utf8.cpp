#include "base/utf8.hpp"

namespace harlum {

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        size_t len = utf8_sequence_length(bytes);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            len = 1;
        } else {
            out.append(bytes.substr(0, len));
        }
        bytes.remove_prefix(len);
    }
    return out;
}

std::string_view trim_space(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n\f\v";
    auto start = text.find_first_not_of(kSpace);
    if (start == std::string_view::npos) return {};
    auto end = text.find_last_not_of(kSpace);
    return text.substr(start, end - start + 1);
}

}  // namespace harlum
