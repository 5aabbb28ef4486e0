/*
 * Turns a multipart body, cut into chunks at arbitrary places, into calls on a FormSink.
 * form_boundary takes the boundary from the Content-Type, and a MultipartReader is built with it.
 * Each feed appends to one buffer and runs a state machine over it until a step lacks the bytes to
 * go on. The sink sees a part as begin_part, then part_data zero or more times, then end_part.
 * finish comes last and tells a complete form from one cut short.
 */
#include "api/multipart.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"

namespace harlum {
namespace {

bool boundary_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

// Splits `a=b; c="d"` parameters (after the first value); names lower-cased.
std::vector<std::pair<std::string, std::string>> header_params(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> out;
    // Whatever stands before the first ';' is skipped and a quoted ';' does not split, so
    // `form-data; name="a;b"; filename=x` gives (name, a;b) and (filename, x).
    size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        size_t eq = value.find('=', i);
        size_t semi = value.find(';', i);
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            i = semi;
            continue;
        }
        auto name = text::to_lower(text::trim(value.substr(i, eq - i)));
        size_t j = eq + 1;
        while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
        std::string v;
        if (j < value.size() && value[j] == '"') {
            ++j;
            while (j < value.size() && value[j] != '"') {
                if (value[j] == '\\' && j + 1 < value.size()) ++j;
                v += value[j++];
            }
            i = value.find(';', j);
        } else {
            size_t end = value.find(';', j);
            v = std::string(text::trim(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j)));
            i = end;
        }
        out.emplace_back(std::move(name), std::move(v));
    }
    return out;
}

}  // namespace

Result<std::string> form_boundary(std::string_view content_type) {
    auto semi = content_type.find(';');
    auto type = text::to_lower(text::trim(content_type.substr(0, semi)));
    if (type != "multipart/form-data") return fail("the request is not a multipart form (Content-Type: multipart/form-data)");
    for (auto& [name, value] : header_params(content_type)) {
        if (name != "boundary") continue;
        // header_params has already trimmed an unquoted value, so only a quoted one can still end
        // in a space. The first boundary parameter decides, even if another follows.
        if (value.empty() || value.size() > 70 || value.back() == ' ' || !std::all_of(value.begin(), value.end(), boundary_char))
            return fail("the multipart boundary is not valid");
        return value;
    }
    return fail("the multipart form has no boundary");
}

MultipartReader::MultipartReader(std::string boundary, FormSink& sink)
    : delimiter_("\r\n--" + boundary), sink_(sink), buffer_("\r\n") {}  // the first delimiter needs no line break before it

// Bytes after the closing boundary are dropped. Do not feed the reader again after an error: a
// failed step leaves its bytes in the buffer, and the sink could get them twice.
Result<void> MultipartReader::feed(std::string_view bytes) {
    if (state_ == State::Epilogue) return {};
    buffer_.append(bytes);
    bool progressed = true;
    while (progressed && state_ != State::Epilogue) {
        // One chunk may hold several parts, so steps repeat until one leaves this false: it needs
        // more bytes.
        progressed = false;
        TRY_VOID(step(progressed));
    }
    if (state_ == State::Epilogue) buffer_.clear();
    return {};
}

Result<void> MultipartReader::finish() {
    if (state_ != State::Epilogue) return fail("the form ended before its closing boundary");
    return {};
}

Result<void> MultipartReader::step(bool& progressed) {
    switch (state_) {
        case State::Preamble: {
            auto at = buffer_.find(delimiter_);
            if (at == std::string::npos) {
                // Keep what may be the start of the delimiter.
                if (buffer_.size() >= delimiter_.size()) buffer_.erase(0, buffer_.size() - delimiter_.size() + 1);
                return {};
            }
            buffer_.erase(0, at + delimiter_.size());
            state_ = State::AfterDelimiter;
            progressed = true;
            return {};
        }
        case State::AfterDelimiter: {
            size_t i = 0;
            while (i < buffer_.size() && (buffer_[i] == ' ' || buffer_[i] == '\t')) ++i;
            // Two bytes past any blanks tell "--" (the form ends) from a line break (a part
            // follows). The 256-byte cap keeps endless blanks from growing the buffer.
            if (buffer_.size() - i < 2) {
                if (buffer_.size() > 256) return fail("the multipart boundary line is malformed");
                return {};
            }
            if (buffer_.compare(i, 2, "--") == 0) {
                state_ = State::Epilogue;
            } else if (buffer_.compare(i, 2, "\r\n") == 0) {
                if (++parts_ > kMaxParts) return fail("the form has more than 16 parts");
                state_ = State::Headers;
            } else {
                return fail("the multipart boundary line is malformed");
            }
            buffer_.erase(0, i + 2);
            progressed = true;
            return {};
        }
        case State::Headers: {
            // A line break right at the start means a part without headers; then only those 2
            // bytes are erased, not end + 4.
            size_t end = buffer_.starts_with("\r\n") ? 0 : buffer_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (buffer_.size() > kMaxPartHeader) return fail("the headers of a part are longer than 8 KiB");
                return {};
            }
            if (end > kMaxPartHeader) return fail("the headers of a part are longer than 8 KiB");
            TRY_VOID(parse_headers(std::string_view(buffer_).substr(0, end)));
            buffer_.erase(0, end == 0 ? 2 : end + 4);
            state_ = State::Body;
            progressed = true;
            return {};
        }
        case State::Body: {
            auto at = buffer_.find(delimiter_);
            if (at == std::string::npos) {
                // The last bytes may be the start of a delimiter split between chunks, so one byte
                // less than its length is held back. With the boundary abc the delimiter has 7
                // bytes: of 100 buffered, 94 go to the sink and 6 stay.
                size_t keep = delimiter_.size() - 1;
                if (buffer_.size() > keep) {
                    size_t n = buffer_.size() - keep;
                    TRY_VOID(sink_.part_data(std::string_view(buffer_).substr(0, n)));
                    buffer_.erase(0, n);
                }
                return {};
            }
            // The delimiter includes the line break before the boundary, so that break is not
            // passed on as data. The view points into buffer_, so the erase must wait until the
            // sink has returned.
            if (at > 0) TRY_VOID(sink_.part_data(std::string_view(buffer_).substr(0, at)));
            TRY_VOID(sink_.end_part());
            buffer_.erase(0, at + delimiter_.size());
            state_ = State::AfterDelimiter;
            progressed = true;
            return {};
        }
        case State::Epilogue: return {};
    }
    return {};
}

// Headers other than Content-Disposition are passed over, though their lines need a colon too. An
// empty block still calls begin_part, with neither name nor filename set; of repeated parameters
// the last one counts.
Result<void> MultipartReader::parse_headers(std::string_view block) {
    FormPartHead head;
    size_t pos = 0;
    while (pos < block.size()) {
        size_t nl = block.find("\r\n", pos);
        auto line = block.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? block.size() : nl + 2;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return fail("a part has a malformed header line");
        if (text::to_lower(text::trim(line.substr(0, colon))) != "content-disposition") continue;
        auto value = line.substr(colon + 1);
        for (auto& [name, v] : header_params(value)) {
            if (name == "name") head.name = v;
            else if (name == "filename") head.filename = v;
        }
    }
    return sink_.begin_part(head);
}

}  // namespace harlum
