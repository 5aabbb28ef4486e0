/*
 * Opens an Office file as a zip archive held in memory and streams single parts of it through
 * Expat to an XmlHandler. Package::read inflates a part block by block, and the Expat callbacks
 * turn it into start, empty, end and text events, with a ParseState carrying the handler and what
 * is needed to explain a stopped parse. Size caps apply to the file, to each part and to the total
 * read from one Package. numbered_parts lists slides or sheets in order for the callers to read.
 */
#include "office_package.hpp"

#include <expat.h>
#include <zip.h>

#include <algorithm>
#include <charconv>

#include "base/locale.hpp"

namespace harlum::office {

// Expat passes names and values in turn, ended by a null. The returned view points into that
// memory and holds only during the callback. Names are compared with their prefix as written, such
// as "w:val".
std::optional<std::string_view> attribute(const char** attributes, std::string_view name) {
    for (auto a = attributes; a && a[0]; a += 2)
        if (name == a[0]) return std::string_view(a[1]);
    return std::nullopt;
}

std::optional<std::uint64_t> part_number(std::string_view digits) {
    // from_chars takes no plus sign, so one is removed first: "+7" and "7" both give 7, while "",
    // "1a" and a number too long for 64 bits give none.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

struct Package::Impl {
    zip_t* archive = nullptr;
    std::size_t total_read = 0;
    ~Impl() {
        if (archive) zip_discard(archive);
    }
};

// The members are defined here, where Impl is complete, as unique_ptr needs in order to delete it.
Package::Package(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

Result<Package> Package::open(std::string_view bytes) {
    EnglishMessages english;  // libzip describes a failed system call in the desktop's language
    if (bytes.size() > kMaxFileBytes) return fail(ErrorKind::too_large, std::string(kTooLarge));
    // A password-protected Office document is not a zip package but an encrypted one inside an
    // OLE compound file.
    if (bytes.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)))
        return fail("that document is password-protected or in the old Office format; save it without a password as .docx, "
                    ".xlsx or .pptx first");
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the bytes with the caller: libzip neither copies nor frees them, so they must
    // outlive the Package.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail("cannot open the document: " + why);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // A failed open does not take over the source, so it is freed here; after a successful one
        // the archive owns it.
        zip_source_free(source);
        std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail("cannot open the document: " + why);
    }
    zip_error_fini(&error);
    auto impl = std::make_unique<Impl>();
    impl->archive = archive;
    return Package(std::move(impl));
}

bool Package::has(std::string_view name) const {
    return zip_name_locate(impl_->archive, std::string(name).c_str(), ZIP_FL_ENC_RAW) >= 0;
}

std::vector<std::string> Package::names() const {
    std::vector<std::string> out;
    zip_int64_t count = zip_get_num_entries(impl_->archive, 0);
    for (zip_int64_t i = 0; i < count; ++i)
        if (const char* name = zip_get_name(impl_->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW)) out.emplace_back(name);
    return out;
}

namespace {

struct ParseState {
    XML_Parser parser;
    XmlHandler* handler;
    std::vector<bool> open_empty;  // per open element: written as <name/>
    bool doctype = false;
};

// Expat reports a self-closed element and an open and close pair alike, so the raw bytes of the
// current tag are examined. For a 7-byte w:br tag at offset 100, bytes 105 and 106 must be "/" and
// ">". Without the input context the element is handled as an ordinary pair.
bool written_empty(XML_Parser parser) {
    int offset = 0, size = 0;
    const char* context = XML_GetInputContext(parser, &offset, &size);
    int count = XML_GetCurrentByteCount(parser);
    if (!context || count < 2 || offset + count > size) return false;
    return context[offset + count - 2] == '/' && context[offset + count - 1] == '>';
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* s = static_cast<ParseState*>(data);
    bool empty = written_empty(s->parser);
    // Expat calls on_end for self-closed elements too; the stack tells it which ends to keep from
    // the handler.
    s->open_empty.push_back(empty);
    if (empty)
        s->handler->empty(name, attributes);
    else
        s->handler->start(name, attributes);
    if (s->handler->too_large) XML_StopParser(s->parser, XML_FALSE);
}

void XMLCALL on_end(void* data, const XML_Char* name) {
    auto* s = static_cast<ParseState*>(data);
    bool empty = !s->open_empty.empty() && s->open_empty.back();
    if (!s->open_empty.empty()) s->open_empty.pop_back();
    if (!empty) s->handler->end(name);
    if (s->handler->too_large) XML_StopParser(s->parser, XML_FALSE);
}

// Expat may deliver one run of text in several pieces, so handlers have to append rather than
// assign.
void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    auto* s = static_cast<ParseState*>(data);
    s->handler->text(std::string_view(text, static_cast<std::size_t>(length)));
    if (s->handler->too_large) XML_StopParser(s->parser, XML_FALSE);
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto* s = static_cast<ParseState*>(data);
    // Stopping at the start of the declaration keeps entity definitions inside it from being
    // processed.
    s->doctype = true;
    XML_StopParser(s->parser, XML_FALSE);
}

struct ParserHolder {
    XML_Parser parser;
    ~ParserHolder() { XML_ParserFree(parser); }
};

struct FileHolder {
    zip_file_t* file;
    ~FileHolder() { zip_fclose(file); }
};

}  // namespace

// Events reach the handler while the part is still being inflated, so after a failure it may hold
// part of the content, which the caller must not take for the whole.
Result<void> Package::read(std::string_view name, XmlHandler& handler) {
    EnglishMessages english;
    std::string entry(name);
    zip_int64_t index = zip_name_locate(impl_->archive, entry.c_str(), ZIP_FL_ENC_RAW);
    if (index < 0) return fail("the document has no " + entry);
    zip_file_t* file = zip_fopen_index(impl_->archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) return fail("cannot open " + entry + " in the document: " + zip_strerror(impl_->archive));
    FileHolder file_holder{file};

    ParserHolder holder{XML_ParserCreate(nullptr)};
    if (!holder.parser) return fail("out of memory reading " + entry);
    ParseState state{holder.parser, &handler, {}, false};
    XML_SetUserData(holder.parser, &state);
    XML_SetElementHandler(holder.parser, on_start, on_end);
    XML_SetCharacterDataHandler(holder.parser, on_text);
    XML_SetStartDoctypeDeclHandler(holder.parser, on_doctype);

    std::size_t part_read = 0;
    char buffer[65536];
    for (;;) {
        zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) return fail("cannot read " + entry + " in the document: " + zip_file_strerror(file));
        part_read += static_cast<std::size_t>(n);
        impl_->total_read += static_cast<std::size_t>(n);
        // The bytes really inflated are counted, not the sizes the archive states, so a small file
        // that swells is stopped before the block that passes a cap is parsed.
        if (part_read > kMaxPartBytes || impl_->total_read > kMaxTotalBytes) return fail(ErrorKind::too_large, std::string(kTooLarge));
        // A read of 0 bytes is the end; the final, empty XML_Parse call lets Expat report elements
        // left open.
        bool last = n == 0;
        if (XML_Parse(holder.parser, buffer, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            // A deliberate stop looks like any other parse error, so the flags are tested before
            // Expat's own message is used.
            if (handler.too_large) return fail(ErrorKind::too_large, std::string(kTooLarge));
            if (state.doctype) return fail(entry + " declares a document type, which Office documents never do");
            return fail(entry + " is not well-formed XML: " + XML_ErrorString(XML_GetErrorCode(holder.parser)) + " at line " +
                        std::to_string(XML_GetCurrentLineNumber(holder.parser)));
        }
        if (last) break;
    }
    return {};
}

Result<std::vector<NumberedPart>> numbered_parts(const Package& package, std::string_view prefix, std::string_view suffix) {
    std::vector<NumberedPart> parts;
    for (auto& name : package.names()) {
        std::string_view view(name);
        // The length test keeps prefix and suffix from overlapping, which would make the
        // subtraction below wrap. "ppt/slides/slide12.xml" is 16 + 2 + 4 characters and leaves
        // "12".
        if (view.size() < prefix.size() + suffix.size() || !view.starts_with(prefix) || !view.ends_with(suffix)) continue;
        auto number = part_number(view.substr(prefix.size(), view.size() - prefix.size() - suffix.size()));
        if (!number) continue;
        if (parts.size() == kMaxNumberedParts) return fail(ErrorKind::too_large, std::string(kTooLarge));
        parts.push_back({*number, std::move(name)});
    }
    // Sorting by value puts slide 2 before slide 10, which sorting by name would not; parts with
    // equal numbers, such as "1" and "01", keep their archive order.
    std::ranges::stable_sort(parts, {}, &NumberedPart::number);
    return parts;
}

}  // namespace harlum::office
