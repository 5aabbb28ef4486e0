// The parts of pdf_common that use qpdf (or the boxes it reads), apart so that a part of the
// helper that does without qpdf does not load it, and its TLS and big-number libraries, for them.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDFWriter.hh>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

}  // namespace

std::vector<Box> media_boxes(const std::string& path) {
    std::vector<Box> boxes;
    try {
        QPDF qpdf;
        open_qpdf(qpdf, path);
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
    } catch (const std::exception&) {
        return {};
    }
    return boxes;
}

int readable_pages(PopplerDocument* doc, const std::string& path) {
    int claimed = poppler_document_get_n_pages(doc);
    if (claimed <= 0) return media_boxes(path).empty() ? 0 : -1;
    int read = 0;
    while (read < claimed && page_at(doc, read)) ++read;
    return read;
}

Box media_box_of(const std::vector<Box>& boxes, int index, PopplerPage* page) {
    if (index >= 0 && static_cast<size_t>(index) < boxes.size()) return boxes[static_cast<size_t>(index)];
    return crop_box(page);
}

PageTreeFault page_tree_fault(QPDF& qpdf) {
    try {
        auto pages = qpdf.getRoot().getKey("/Pages");
        std::set<QPDFObjGen> seen;
        if (pages.isIndirect()) seen.insert(pages.getObjGen());
        // Depth first without recursion: a chain of nodes may be as deep as the file is long.
        std::vector<std::pair<QPDFObjectHandle, int>> nodes{{pages, 0}};
        while (!nodes.empty()) {
            auto [node, depth] = nodes.back();
            nodes.pop_back();
            if (!node.isDictionary()) continue;
            auto kids = node.getKey("/Kids");
            if (!kids.isArray()) continue;
            int n = kids.getArrayNItems();
            for (int i = 0; i < n; ++i) {
                auto kid = kids.getArrayItem(i);
                if (kid.isIndirect() && !seen.insert(kid.getObjGen()).second) return PageTreeFault::repeats;
                // A dictionary with /Kids is a node, as qpdf's page list takes it; anything else a page.
                if (!kid.isDictionary() || !kid.hasKey("/Kids")) continue;
                if (depth + 1 > kMaxPageTreeDepth) return PageTreeFault::too_deep;
                nodes.emplace_back(kid, depth + 1);
            }
        }
    } catch (const std::exception&) {
        return PageTreeFault::none;  // too damaged to tell: the reader's own answer stands
    }
    return PageTreeFault::none;
}

PageTreeFault page_tree_fault(const std::string& path) {
    try {
        QPDF qpdf;
        qpdf.setSuppressWarnings(true);
        qpdf.setAttemptRecovery(true);
        qpdf.processFile(path.c_str());
        return page_tree_fault(qpdf);
    } catch (const std::exception&) {
        return PageTreeFault::none;
    }
}

void open_qpdf(QPDF& qpdf, const std::string& path, const char* password) {
    qpdf.setSuppressWarnings(true);
    qpdf.setAttemptRecovery(true);
    qpdf.processFile(path.c_str(), password);
    if (auto fault = page_tree_fault(qpdf); fault != PageTreeFault::none) throw DamagedPageTree(fault);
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
