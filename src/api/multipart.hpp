#pragma once
// A multipart/form-data reader fed the body as it arrives: each part's bytes go to the sink at
// once, so an upload never has to fit in memory. It refuses more than 16 parts and part headers
// over 8 KiB; the sink decides what it keeps of each part.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlum {

struct FormPartHead {
    std::optional<std::string> name;
    std::optional<std::string> filename;
};

class FormSink {
public:
    virtual ~FormSink() = default;
    virtual Result<void> begin_part(const FormPartHead& head) = 0;
    virtual Result<void> part_data(std::string_view bytes) = 0;
    virtual Result<void> end_part() = 0;
};

// The boundary of a multipart/form-data content type (RFC 2046: 1 to 70 characters of the
// allowed set, not ending in a space), or the reason there is none.
Result<std::string> form_boundary(std::string_view content_type);

class MultipartReader {
public:
    static constexpr size_t kMaxParts = 16;
    static constexpr size_t kMaxPartHeader = 8 * 1024;

    MultipartReader(std::string boundary, FormSink& sink);
    Result<void> feed(std::string_view bytes);
    // After the last byte: fails unless the closing boundary was seen.
    Result<void> finish();

private:
    enum class State { Preamble, AfterDelimiter, Headers, Body, Epilogue };
    Result<void> step(bool& progressed);
    Result<void> parse_headers(std::string_view block);

    std::string delimiter_;  // "\r\n--" + boundary
    FormSink& sink_;
    State state_ = State::Preamble;
    std::string buffer_;
    size_t parts_ = 0;
};

}  // namespace harlum
