// The parts of pdf_common that use qpdf (or the boxes it reads), apart so that a part of the
// helper that does without qpdf does not load it, and its TLS and big-number libraries, for them.
#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "pdf_common.hpp"

namespace trellick::pdf {
namespace {

Box normalised(double a, double b, double c, double d) {
    return Box{std::min(a, c), std::min(b, d), std::max(a, c), std::max(b, d)};
}

// Each page's media box and turn, for a document open_qpdf opened (its /Parent links name the tree).
std::vector<Box> boxes_of(QPDF& qpdf) {
    std::vector<Box> boxes;
    for (auto& page : QPDFPageDocumentHelper(qpdf).getAllPages()) {
        Box box;
        auto media = page.getMediaBox();
        if (media.isRectangle()) {
            auto r = media.getArrayAsRectangle();
            box = normalised(r.llx, r.lly, r.urx, r.ury);
        }
        auto rotate = page.getAttribute("/Rotate", false);
        if (rotate.isInteger()) box.rotation = static_cast<int>(((rotate.getIntValue() % 360) + 360) % 360 / 90 * 90);
        boxes.push_back(box);
    }
    return boxes;
}

}  // namespace

std::vector<Box> media_boxes(const std::string& path) {
    try {
        QPDF qpdf;
        open_qpdf(qpdf, path);
        return boxes_of(qpdf);
    } catch (const std::exception&) {
        return {};
    }
}

int readable_pages(const Opened& opened) {
    PopplerDocument* doc = opened.doc.get();
    int claimed = poppler_document_get_n_pages(doc);
    if (claimed <= 0) return opened.boxes.empty() ? 0 : -1;
    int read = 0;
    while (read < claimed && page_at(doc, read)) ++read;
    return read;
}

Box media_box_of(const std::vector<Box>& boxes, int index, PopplerPage* page) {
    if (index >= 0 && static_cast<size_t>(index) < boxes.size()) return boxes[static_cast<size_t>(index)];
    return crop_box(page);
}

namespace {

void name_parent(QPDFObjectHandle& kid, const QPDFObjectHandle& parent) {
    // Looked at without being read: a /Parent that is right is left alone.
    if (kid.getKey("/Parent").getObjGen() != parent.getObjGen()) kid.replaceKey("/Parent", parent);
}

// The one page list every subcommand reads (see PageTreeFault), walked from the catalogue's
// /Pages along /Kids in page order without recursion: each object is looked at once and no
// deeper than the limit, so a list that names one page a hundred thousand times stops at its
// second entry and a chain of nodes at the limit. Every node and page reached is
// made to name the node that lists it as its /Parent: qpdf looks inherited attributes up along
// /Parent, and a /Parent that points out of the tree (into a chain as long as the file) would
// cost a walk of that chain for every page and find boxes the tree does not give the page.
PageTreeFault walk_page_tree(QPDF& qpdf) {
    auto catalog = qpdf.getRoot();
    if (!catalog.isDictionary()) return PageTreeFault::none;  // no document at all: the readers say so
    // A root one library cannot read (qpdf gives up on objects nested hundreds deep where poppler
    // goes on) is no list either.
    auto root = catalog.getKey("/Pages");
    if (!root.isDictionary() || !root.isIndirect() || root.getKey("/Type").isNameAndEquals("/Page"))
        return PageTreeFault::not_pages;
    auto root_kids = root.getKey("/Kids");
    if (!root_kids.isArray()) return PageTreeFault::not_pages;
    if (root.hasKey("/Parent")) root.removeKey("/Parent");
    std::set<QPDFObjGen> seen{root.getObjGen()};
    struct Level {
        QPDFObjectHandle node, kids;
        int next, size;
    };
    std::vector<Level> path{{root, root_kids, 0, root_kids.getArrayNItems()}};
    std::int64_t pages = 0;
    while (!path.empty()) {
        auto& level = path.back();
        if (level.next >= level.size) {
            path.pop_back();
            continue;
        }
        auto kid = level.kids.getArrayItem(level.next++);
        // Poppler takes a kid written in place, or one that is no dictionary, for the end of the
        // list; qpdf moves the first into the file and skips the second.
        if (!kid.isIndirect()) return PageTreeFault::not_pages;
        if (!seen.insert(kid.getObjGen()).second) return PageTreeFault::repeats;
        if (!kid.isDictionary()) return PageTreeFault::not_pages;
        auto type = kid.getKey("/Type");
        if (kid.hasKey("/Kids")) {
            // A /Page that lists pages is a page to poppler and a node to qpdf.
            auto kids = kid.getKey("/Kids");
            if (!kids.isArray() || type.isNameAndEquals("/Page")) return PageTreeFault::not_pages;
            if (path.size() > static_cast<size_t>(kMaxPageTreeDepth)) return PageTreeFault::too_deep;
            name_parent(kid, level.node);
            path.push_back({kid, kids, 0, kids.getArrayNItems()});
        } else {
            // A dictionary of another type (an annotation, an empty /Pages) is no page.
            if (!type.isNull() && !type.isNameAndEquals("/Page")) return PageTreeFault::not_pages;
            name_parent(kid, level.node);
            ++pages;
        }
    }
    auto count = root.getKey("/Count");
    auto fault = count_fault(count.isNumber() ? std::optional(count.getNumericValue()) : std::nullopt, pages);
    // A count written as a real number ("3.0") is read as the pages it states, and written as the
    // integer the format asks for: qpdf's page edits take it for no count, and other readers for 0.
    if (fault == PageTreeFault::none && !count.isInteger()) root.replaceKey("/Count", QPDFObjectHandle::newInteger(pages));
    return fault;
}

}  // namespace

PageTreeFault page_tree_fault(const std::string& path, std::vector<Box>& boxes, std::shared_ptr<QPDF>* kept) {
    try {
        auto qpdf = std::make_shared<QPDF>();
        open_qpdf(*qpdf, path);
        boxes = boxes_of(*qpdf);
        if (kept) *kept = std::move(qpdf);
        return PageTreeFault::none;
    } catch (const DamagedPageTree& damaged) {
        return damaged.fault;
    } catch (const std::exception&) {
        return PageTreeFault::none;
    }
}

namespace {

// The largest size a picture written in place declares (BI /W … /H … ID), from qpdf's parse of a
// content stream: the dictionary comes as its keys and values one by one, before the data.
class InlinePictures final : public QPDFObjectHandle::ParserCallbacks {
public:
    void handleObject(QPDFObjectHandle object) override {
        if (object.isOperator()) {
            const std::string op = object.getOperatorValue();
            if (op == "BI") in_dictionary_ = true, key_.clear(), width_ = height_ = 0;
            if (op == "ID") in_dictionary_ = false, largest = std::max(largest, width_ * height_);
            return;
        }
        if (!in_dictionary_) return;
        if (key_.empty()) {
            key_ = object.isName() ? object.getName() : "?";
            return;
        }
        if (object.isNumber()) {
            if (key_ == "/W" || key_ == "/Width") width_ = object.getNumericValue();
            if (key_ == "/H" || key_ == "/Height") height_ = object.getNumericValue();
        }
        key_.clear();
    }
    void handleEOF() override {}

    double largest = 0;

private:
    bool in_dictionary_ = false;
    std::string key_;
    double width_ = 0, height_ = 0;
};

double declared_pixels(QPDFObjectHandle& image) {
    auto dict = image.getDict();
    auto w = dict.getKey("/Width"), h = dict.getKey("/Height");
    return w.isNumber() && h.isNumber() ? w.getNumericValue() * h.getNumericValue() : 0;
}

// The largest picture a page or form draws, its nested forms' included.
double largest_picture(QPDFPageObjectHelper drawing) {
    double largest = 0;
    drawing.forEachImage(true, [&](QPDFObjectHandle& image, QPDFObjectHandle&, std::string const&) {
        largest = std::max(largest, declared_pixels(image));
    });
    InlinePictures inline_pictures;
    drawing.parseContents(&inline_pictures);
    drawing.forEachFormXObject(true, [&](QPDFObjectHandle& form, QPDFObjectHandle&, std::string const&) {
        QPDFPageObjectHelper(form).parseContents(&inline_pictures);
    });
    return std::max(largest, inline_pictures.largest);
}

}  // namespace

Result<void> page_pictures_fit(const Opened& opened, int index) {
    if (!opened.qpdf) return {};
    double largest = 0;
    try {
        auto pages = QPDFPageDocumentHelper(*opened.qpdf).getAllPages();
        if (index < 0 || static_cast<size_t>(index) >= pages.size()) return {};
        auto& page = pages[static_cast<size_t>(index)];
        largest = largest_picture(page);
        for (auto& annotation : page.getAnnotations()) {
            auto appearance = annotation.getAppearanceStream("/N");
            if (appearance.isStream()) largest = std::max(largest, largest_picture(QPDFPageObjectHelper(appearance)));
        }
    } catch (const std::exception&) {
        return {};  // damaged content: the drawing says what it can
    }
    if (!(largest > kMaxPicturePixels)) return {};
    return harlum::fail(harlum::ErrorKind::too_large,
                        "page " + std::to_string(index + 1) + " holds a picture of " +
                            std::to_string(static_cast<long long>(std::min(largest, 1e18) / 1e6)) +
                            " million pixels, more than a picture may have (250 million)");
}

Result<Surface> render_page(const Opened& opened, int index, PopplerPage* page, const Box& media, int width_px, int height_px) {
    TRY_VOID(page_pictures_fit(opened, index));
    return render_page(page, media, crop_box(page), width_px, height_px);
}

namespace {

// The file qpdf reads. Its own file reading asks the system for every few bytes (a tell, a seek
// and a read for each entry of the cross-reference table): a million calls, seconds on a busy
// machine, for a file of 200,000 objects before a page is looked at. This one reads a block at a
// time and keeps the last, and otherwise behaves as qpdf's: a read at the end moves to the end.
class FileSource final : public InputSource {
public:
    explicit FileSource(const std::string& path) : name_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override { ::close(fd_); }

    std::string const& getName() const override { return name_; }
    qpdf_offset_t tell() override { return at_; }
    void rewind() override { at_ = 0; }
    // qpdf puts back only the character it has just read.
    void unreadCh(char) override { at_ = std::max<qpdf_offset_t>(at_ - 1, 0); }

    void seek(qpdf_offset_t offset, int whence) override {
        qpdf_offset_t from = whence == SEEK_END ? size() : whence == SEEK_CUR ? at_ : 0;
        if (from + offset < 0) throw std::runtime_error("seek before the start of " + name_);
        at_ = from + offset;
    }

    size_t read(char* buffer, size_t length) override {
        last_offset = at_;
        size_t done = 0;
        while (done < length && (holds(at_) || load())) {
            size_t n = std::min(length - done, static_cast<size_t>(block_at_ + block_len_ - at_));
            std::memcpy(buffer + done, block_.data() + (at_ - block_at_), n);
            done += n;
            at_ += static_cast<qpdf_offset_t>(n);
        }
        if (done == 0 && length > 0) last_offset = at_ = size();
        return done;
    }

    // Past the next end of line (CR, LF or a run of them); the offset of its first character.
    qpdf_offset_t findAndSkipNextEOL() override {
        char ch = 0;
        do {
            if (read(&ch, 1) == 0) return at_;
        } while (ch != '\r' && ch != '\n');
        qpdf_offset_t eol = at_ - 1;
        while (read(&ch, 1) == 1) {
            if (ch != '\r' && ch != '\n') {
                unreadCh(ch);
                break;
            }
        }
        return eol;
    }

private:
    static constexpr qpdf_offset_t kBlock = 1 << 16;
    bool holds(qpdf_offset_t at) const { return at >= block_at_ && at < block_at_ + block_len_; }
    // Reads the block that holds at_; false at the end of the file.
    bool load() {
        block_at_ = at_ - at_ % kBlock;
        ssize_t n;
        do {
            n = ::pread(fd_, block_.data(), block_.size(), block_at_);
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw QPDFExc(qpdf_e_system, name_, "", at_, std::string("read: ") + std::strerror(errno));
        block_len_ = n;
        return holds(at_);
    }
    qpdf_offset_t size() const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) throw QPDFExc(qpdf_e_system, name_, "", at_, std::string("stat: ") + std::strerror(errno));
        return st.st_size;
    }

    std::string name_;
    int fd_;
    qpdf_offset_t at_ = 0;
    std::vector<char> block_ = std::vector<char>(kBlock);
    qpdf_offset_t block_at_ = 0, block_len_ = 0;
};

}  // namespace

void open_qpdf(QPDF& qpdf, const std::string& path, const char* password) {
    note_present(path);
    qpdf.setSuppressWarnings(true);
    qpdf.setAttemptRecovery(true);
    qpdf.processInputSource(std::make_shared<FileSource>(path), password);
    PageTreeFault fault = PageTreeFault::none;
    try {
        fault = walk_page_tree(qpdf);
    } catch (const std::exception&) {
        // too damaged to tell: qpdf's own reading answers
    }
    if (fault != PageTreeFault::none) throw DamagedPageTree(fault);
}

bool is_password_error(const std::exception& error) {
    auto* exc = dynamic_cast<const QPDFExc*>(&error);
    return exc && exc->getErrorCode() == qpdf_e_password;
}

Json unopened_pdf(const std::string& path, const std::exception& error) {
    if (auto* damaged = dynamic_cast<const DamagedPageTree*>(&error))
        return error_answer(harlum::ErrorKind::invalid_input, page_tree_sentence(damaged->fault));
    return unopened_pdf(path, is_password_error(error));
}

std::string left_out_reason(const std::string& path, const std::exception& error, const std::string& unreadable) {
    if (auto* damaged = dynamic_cast<const DamagedPageTree*>(&error)) return page_tree_left_out(damaged->fault);
    return left_out_reason(path, is_password_error(error), unreadable);
}

void report_writing(QPDFWriter& writer, PageProgress& progress) {
    writer.registerProgressReporter(std::make_shared<QPDFWriter::FunctionProgressReporter>(
        [&progress](int percent) { progress.second_half(progress.total() * std::clamp(percent, 0, 100) / 100); }));
}

// qpdf's own file output lets a failed flush or close pass, so a full disk gave a short file that
// answered ok. This one checks every write. It never throws itself: qpdf finishes its pipelines
// from destructors, where a throw would end the program; PdfSink::close tells the failure.
struct PdfSink::File final : public Pipeline {
    explicit File(int fd) : Pipeline("output", nullptr), fd(fd) { buffer.reserve(kBuffer); }
    ~File() override {
        if (fd >= 0) ::close(fd);
    }
    void write(unsigned char const* data, size_t len) override {
        if (len >= kBuffer) {
            flush();
            put(reinterpret_cast<const char*>(data), len);
            return;
        }
        if (buffer.size() + len > kBuffer) flush();
        buffer.append(reinterpret_cast<const char*>(data), len);
    }
    // qpdf finishes its output more than once and may write again after.
    void finish() override { flush(); }

    static constexpr size_t kBuffer = 1 << 16;
    void flush() {
        put(buffer.data(), buffer.size());
        buffer.clear();
    }
    void put(const char* p, size_t left) {
        while (left > 0 && error == 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno != EINTR) error = errno;
                continue;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    int fd;
    int error = 0;
    std::string buffer;
};

PdfSink::PdfSink(std::unique_ptr<File> file) : file_(std::move(file)) {}
PdfSink::PdfSink(PdfSink&&) noexcept = default;
PdfSink::~PdfSink() = default;

void PdfSink::close() {
    file_->flush();
    if (file_->error != 0) throw std::system_error(file_->error, std::generic_category(), "write");
    // The output it goes into syncs the file before naming it (one sync for all the files of a
    // job of many), which reports what the disk could not take after all.
    if (::close(std::exchange(file_->fd, -1)) != 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "close");
}

PdfSink write_into_scratch(QPDFWriter& writer, const std::string& scratch) {
    // Without truncating: ext4 writes a file that was truncated out to the disk as soon as it is
    // closed, which for a split into thousands of small files costs far more than the writing.
    int fd = ::open(scratch.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open");
    auto file = std::make_unique<PdfSink::File>(fd);
    writer.setOutputPipeline(file.get());
    return PdfSink(std::move(file));
}

}  // namespace trellick::pdf
