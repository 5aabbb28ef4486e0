// index.json read and written without a JSON tree: the file holds every chunk's text and vector
// (hundreds of megabytes in a large vault), and a tree of it cost several times its size in memory
// and most of an update's time.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <istream>
#include <limits>
#include <optional>
#include <set>
#include <streambuf>

#include "app/vault.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "notes/index.hpp"

namespace harlum::notes {
namespace {

void append_float(std::string& out, float v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// As the JSON library writes a string (characters below U+0020 as \u00xx with small hex digits,
// the rest of valid UTF-8 as it stands); text that is not valid UTF-8 is left to the library,
// which replaces the bad bytes.
void append_string(std::string& out, std::string_view s) {
    if (!text::is_valid_utf8(s)) {
        out += dump(Json(std::string(s)));
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
        }
    }
    out.append(s.data() + plain, s.size() - plain);
    out += '"';
}

// The index built from the parser's events as they come. Members it does not know are passed
// over (whatever they hold); a repeated member anywhere fails, as the library would otherwise
// keep the last one silently and such a file was not ours.
class IndexReader : public nlohmann::json_sax<Json> {
public:
    // Each chunk as it is read; the reader reuses the object (and its buffers) after the call.
    explicit IndexReader(const ChunkSink* sink = nullptr) : sink_(sink) {}

    Index index;
    std::string failure;

    bool null() override {
        switch (next()) {
            case Slot::vec_value: chunk_.vec.push_back(std::numeric_limits<float>::quiet_NaN()); return true;
            case Slot::dim:
            case Slot::skip: return true;
            default: return bad();
        }
    }
    bool boolean(bool) override { return ignorable(next()); }
    bool number_integer(number_integer_t v) override { return number(static_cast<float>(v), false, 0); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<float>(v), true, v); }
    bool number_float(number_float_t v, const string_t&) override { return number(static_cast<float>(v), false, 0); }
    bool binary(binary_t&) override { return bad(); }

    // Copied rather than moved: the parser reads each string into the same buffer, which would
    // otherwise start empty and grow again for every string.
    bool string(string_t& s) override {
        switch (next()) {
            case Slot::backend: index.backend = s; return true;
            case Slot::rel: chunk_.rel = s; return true;
            case Slot::title: chunk_.title = s; return true;
            case Slot::text: chunk_.text = s; return true;
            default: return ignorable(last_);
        }
    }

    bool start_object(std::size_t) override {
        if (frames_.empty()) {
            frames_.push_back({Where::root});
            return true;
        }
        switch (next()) {
            case Slot::mtimes: frames_.push_back({Where::mtimes}); return true;
            case Slot::chunk: frames_.push_back({Where::chunk}); return true;
            case Slot::dim:
            case Slot::skip: frames_.push_back({Where::other_object}); return true;
            default: return bad();
        }
    }

    bool key(string_t& k) override {
        Frame& f = frames_.back();
        switch (f.where) {
            case Where::root: return known_key(f, k, {"backend", "dim", "mtimes", "chunks"}, {Slot::backend, Slot::dim, Slot::mtimes, Slot::chunks});
            case Where::chunk: return known_key(f, k, {"rel", "title", "text", "vec"}, {Slot::rel, Slot::title, Slot::text, Slot::vec});
            case Where::mtimes: {
                // Written in order: each id goes at the end, without a search.
                auto before = index.mtimes.size();
                auto it = index.mtimes.emplace_hint(index.mtimes.end(), k, 0);
                if (index.mtimes.size() == before) return repeated();
                mtime_ = &it->second;
                pending_ = Slot::mtime;
                return true;
            }
            default:
                if (!f.other.insert(k).second) return repeated();
                pending_ = Slot::skip;
                return true;
        }
    }

    bool end_object() override {
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        if ((f.where == Where::root || f.where == Where::chunk) && f.known != 15) return bad();  // a member is missing
        if (f.where == Where::root) return vectors_agree();
        if (f.where == Where::chunk) {
            if (chunks_read_++ == 0) length_ = chunk_.vec.size();
            else if (chunk_.vec.size() != length_ && !other_length_) other_length_ = chunk_.vec.size();
            if (sink_) {
                (*sink_)(chunk_);
                chunk_.vec.clear();
            } else {
                index.chunks.push_back(std::move(chunk_));
                chunk_ = Chunk{};
            }
        }
        return true;
    }

    bool start_array(std::size_t) override {
        switch (frames_.empty() ? Slot::none : next()) {
            case Slot::chunks: frames_.push_back({Where::chunks}); return true;
            case Slot::vec: frames_.push_back({Where::vec}); return true;
            case Slot::dim:
            case Slot::skip: frames_.push_back({Where::other_array}); return true;
            default: return bad();
        }
    }

    bool end_array() override {
        frames_.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        failure = std::string("the index is not valid JSON: ") + e.what();
        return false;
    }

private:
    enum class Where { root, mtimes, chunks, chunk, vec, other_object, other_array };
    enum class Slot { none, backend, dim, mtimes, chunks, chunk, rel, title, text, vec, vec_value, mtime, skip };
    struct Frame {
        Where where;
        unsigned known = 0;          // the known members met, one bit each
        std::set<std::string> other;  // the other members met
    };

    const ChunkSink* sink_;
    std::vector<Frame> frames_;
    Slot pending_ = Slot::none;  // what the value after the last key is
    Slot last_ = Slot::none;
    Chunk chunk_;
    std::uint64_t* mtime_ = nullptr;
    bool dim_read_ = false;  // `dim` held a count
    std::uint64_t chunks_read_ = 0;
    std::size_t length_ = 0;                    // of the first chunk's vector
    std::optional<std::size_t> other_length_;  // of the first vector of another length

    // Every vector of an index comes from one embedder and `dim` is their length: a vector of
    // another length was not written by an update, and scoring it against a query would read
    // past it or stop short.
    bool vectors_agree() {
        if (chunks_read_ == 0) return true;
        if (other_length_) {
            failure = "its vectors are not all of one length (" + std::to_string(length_) + " and " +
                      std::to_string(*other_length_) + " numbers)";
            return false;
        }
        if (dim_read_ && index.dim != length_) {
            failure = "its vectors hold " + std::to_string(length_) + " numbers where its dim says " + std::to_string(index.dim);
            return false;
        }
        return true;
    }

    // What the value now coming is: a member's after a key, an element's by the array it is in.
    Slot next() {
        Slot s = pending_;
        pending_ = Slot::none;
        if (!frames_.empty()) switch (frames_.back().where) {
                case Where::chunks: s = Slot::chunk; break;
                case Where::vec: s = Slot::vec_value; break;
                case Where::other_array: s = Slot::skip; break;
                default: break;
            }
        return last_ = s;
    }

    bool known_key(Frame& f, const string_t& k, std::initializer_list<std::string_view> names, std::initializer_list<Slot> slots) {
        unsigned bit = 1;
        auto slot = slots.begin();
        for (auto name : names) {
            if (k == name) {
                if (f.known & bit) return repeated();
                f.known |= bit;
                pending_ = *slot;
                return true;
            }
            bit <<= 1;
            ++slot;
        }
        if (!f.other.insert(k).second) return repeated();
        pending_ = Slot::skip;
        return true;
    }

    bool number(float v, bool is_unsigned, std::uint64_t u) {
        switch (next()) {
            case Slot::vec_value: chunk_.vec.push_back(v); return true;
            case Slot::dim:
                if (is_unsigned) {
                    index.dim = u;
                    dim_read_ = true;
                }
                return true;
            case Slot::mtime:
                if (!is_unsigned) return bad();
                *mtime_ = u;
                return true;
            default: return ignorable(last_);
        }
    }

    // `dim` of another type is not used; an unknown member may hold anything.
    bool ignorable(Slot s) { return s == Slot::dim || s == Slot::skip ? true : bad(); }
    bool bad() {
        failure = "the index does not have the expected shape";
        return false;
    }
    bool repeated() {
        failure = "the index repeats a member";
        return false;
    }
};

}  // namespace

Result<void> write_index(const Index& index, const IndexOut& out) {
    // Handed on in pieces of about this size, so the whole text is never held at once.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::string buf;
    buf.reserve(kPiece + 4096);
    auto flush = [&](bool all) -> Result<void> {
        if (buf.size() < kPiece && !(all && !buf.empty())) return {};
        TRY_VOID(out(buf));
        buf.clear();
        return {};
    };
    buf += "{\"backend\":";
    append_string(buf, index.backend);
    buf += ",\"dim\":" + std::to_string(index.dim) + ",\"mtimes\":{";
    bool first = true;
    for (const auto& [id, t] : index.mtimes) {
        if (!first) buf += ',';
        first = false;
        append_string(buf, id);
        buf += ':';
        buf += std::to_string(t);
        TRY_VOID(flush(false));
    }
    buf += "},\"chunks\":[";
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const auto& c = index.chunks[i];
        if (i) buf += ',';
        buf += "{\"rel\":";
        append_string(buf, c.rel);
        buf += ",\"title\":";
        append_string(buf, c.title);
        buf += ",\"text\":";
        append_string(buf, c.text);
        buf += ",\"vec\":[";
        for (std::size_t k = 0; k < c.vec.size(); ++k) {
            if (k) buf += ',';
            append_float(buf, c.vec[k]);
            if ((k & 1023) == 1023) TRY_VOID(flush(false));
        }
        buf += "]}";
        TRY_VOID(flush(false));
    }
    buf += "]}";
    return flush(true);
}

std::string serialize_index(const Index& index) {
    std::string out;
    (void)write_index(index, [&](std::string_view piece) -> Result<void> {
        out += piece;
        return {};
    });
    return out;
}

Result<Index> parse_index(std::string_view text) {
    IndexReader reader;
    if (!Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true, false)) {
        if (reader.failure.empty()) reader.failure = "the index is not valid JSON";
        return fail(std::move(reader.failure));
    }
    return std::move(reader.index);
}

namespace {

// An open file read a large piece at a time, for the parser's stream; a read error ends the
// stream and is kept.
class FdBuffer : public std::streambuf {
public:
    explicit FdBuffer(int fd) : fd_(fd), buf_(std::size_t{1} << 20) {}
    int error() const { return error_; }

protected:
    int_type underflow() override {
        for (;;) {
            ssize_t n = ::read(fd_, buf_.data(), buf_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = errno;
            if (n <= 0) return traits_type::eof();
            setg(buf_.data(), buf_.data(), buf_.data() + n);
            return traits_type::to_int_type(buf_[0]);
        }
    }

private:
    int fd_;
    std::vector<char> buf_;
    int error_ = 0;
};

}  // namespace

Result<Index> read_index_from(int fd, const fs::path& shown, const ChunkSink* sink) {
    FdBuffer buffer(fd);
    std::istream in(&buffer);
    IndexReader reader(sink);
    bool parsed = Json::sax_parse(in, &reader, nlohmann::detail::input_format_t::json, true, false);
    if (buffer.error() != 0) return fail("could not read " + path_text(shown) + ": " + files::errno_text(buffer.error()));
    if (!parsed) {
        if (reader.failure.empty()) reader.failure = "the index is not valid JSON";
        return fail(std::move(reader.failure));
    }
    return std::move(reader.index);
}

}  // namespace harlum::notes
