// Compression: two smaller copies are tried (images optimised by qpdf, pages re-rendered as
// JPEG pictures) and the smallest of the input and the two wins.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFJob.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>

#include "commands.hpp"
#include "output_file.hpp"
#include "pdf_common.hpp"
#include "pdf_pictures.hpp"
#include "reader_bounds.hpp"

namespace trellick {
namespace {

namespace fs = std::filesystem;
using namespace pdf;

// Re-rendered pages are drawn at two pixels per point of the picture.
constexpr double kPixelsPerPoint = 2;

std::int64_t file_size_bytes(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(size);
}

// qpdf's own job with its pictures optimised, from `input` into `out`.
bool run_image_job(const std::string& input, const std::string& out) {
    try {
        QPDFJob job;
        auto logger = QPDFLogger::create();
        logger->setInfo(logger->discard());
        logger->setWarn(logger->discard());
        logger->setError(logger->discard());
        job.setLogger(logger);
        const char* argv[] = {"trellick",       input.c_str(), "--optimize-images", "--object-streams=generate",
                              "--recompress-flate", "--no-warn", out.c_str(),       nullptr};
        job.initializeFromArgv(argv);
        job.run();
        return job.getExitCode() == 0 || job.getExitCode() == 3;  // success, or success with warnings
    } catch (const std::exception&) {
        return false;
    }
}

bool holds_pictures(QPDF& qpdf) {
    for (auto& object : qpdf.getAllObjects())
        if (object.isStream() && object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) return true;
    return false;
}

// The document written again with object streams and its streams recompressed, from the reading
// every tool shares (its page list, the pages naming their real parents), into `out`; its pictures
// then optimised by qpdf's job when it holds any, from that copy into `optimised`. The job reads
// the file it is given with qpdf's own reading, which follows each page's /Parent wherever it
// leads (a chain of 100,000 nodes beside the tree took it a minute and a half) and costs a third
// of a millisecond a page besides: a document without pictures does without it. The file that
// holds the result, or nothing.
std::optional<std::string> optimise_images(QPDF& qpdf, const std::string& out, const std::string& optimised) {
    try {
        QPDFWriter writer(qpdf);
        auto sink = write_into_scratch(writer, out);
        writer.setObjectStreamMode(qpdf_o_generate);
        writer.setRecompressFlate(true);
        writer.write();
        sink.close();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!holds_pictures(qpdf)) return out;
    if (run_image_job(out, optimised)) return optimised;
    return std::nullopt;
}

// The file that holds every page, drawn into `out` and, when pages are turned, written again
// into `turned` with their turns; nothing when a page did not make it, or once the pictures so far,
// at their size a page on average, show that the file would not be smaller than `to_beat` (a
// hundred thousand empty pages would each be drawn and encoded for a file far larger than the
// input). A page with a picture too large to draw is the answer.
Result<std::optional<std::string>> rerender_pages(const Opened& opened, double scale, double quality, std::int64_t to_beat,
                                                  const std::string& out, const std::string& turned) {
    PopplerDocument* doc = opened.doc.get();
    int n = poppler_document_get_n_pages(doc);
    PicturePdf writer(out);
    if (!writer.ok()) return std::nullopt;
    int rendered = 0;
    std::vector<int> turns;
    PageProgress progress(n);
    double pictures = 0;  // bytes of JPEG so far
    constexpr int kPagesBeforeJudging = 8;
    for (int i = 0; i < n; ++i) {
        progress.at(i);
        if (i >= std::min(n, kPagesBeforeJudging) && pictures / i * n >= static_cast<double>(to_beat)) {
            progress.at(n);  // the job is done: the pages left would not make a smaller file
            return std::nullopt;
        }
        auto page = page_at(doc, i);
        if (!page) continue;
        Box media = media_box_of(opened.boxes, i, page.get());
        double w = std::max(scale * media.width(), 1.0), h = std::max(scale * media.height(), 1.0);
        int px_w = std::max(1, static_cast<int>(w * kPixelsPerPoint));
        int px_h = std::max(1, static_cast<int>(h * kPixelsPerPoint));
        auto picture = render_page(opened, i, page.get(), media, px_w, px_h);
        if (!picture && picture.error().is(harlum::ErrorKind::too_large)) return std::unexpected(picture.error());
        if (!picture) continue;
        auto jpeg = [&] {
            OwnWork encoding;
            return encode_jpeg(picture->get(), static_cast<int>(std::lround(quality * 100)));
        }();
        if (!jpeg) continue;
        pictures += static_cast<double>(jpeg->size());
        writer.add(picture->get(), media.width(), media.height(), &*jpeg);
        turns.push_back(media.rotation);
        ++rendered;
    }
    progress.at(n);
    if (!writer.finish() || rendered != n) return std::nullopt;
    if (std::ranges::all_of(turns, [](int t) { return t == 0; })) return out;
    // The pictures are upright in page space: give each page its turn back.
    try {
        QPDF pdf;
        open_qpdf(pdf, out);
        auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
        for (size_t i = 0; i < pages.size() && i < turns.size(); ++i)
            if (turns[i] != 0) pages[i].getObjectHandle().replaceKey("/Rotate", QPDFObjectHandle::newInteger(turns[i]));
        QPDFWriter writer_turned(pdf, turned.c_str());
        writer_turned.write();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return turned;
}

// Counts the bytes a stream decodes to and stops the decoding past the limit.
class DecodedBytes : public Pipeline {
public:
    explicit DecodedBytes(std::uint64_t limit) : Pipeline("decoded bytes", nullptr), limit_(limit) {}
    void write(unsigned char const*, size_t length) override {
        total_ += length;
        if (total_ > limit_) throw std::length_error("over the limit");
    }
    void finish() override {}
    std::uint64_t total_ = 0;

private:
    std::uint64_t limit_;
};

// Whether the document's streams, unpacked, stay within `limit` bytes: a small file whose streams
// inflate to gigabytes (a compression bomb) would keep both strategies busy for minutes.
bool unpacks_within(QPDF& pdf, std::uint64_t limit) {
    try {
        DecodedBytes counter(limit);
        for (auto& object : pdf.getAllObjects()) {
            // qpdf catches what the pipeline throws and ends that stream's decoding.
            if (object.isStream()) object.pipeStreamData(&counter, 0, qpdf_dl_generalized, true);
            if (counter.total_ > limit) return false;
        }
        return true;
    } catch (const std::length_error&) {
        return false;
    } catch (const std::exception&) {
        return true;  // damaged streams are the strategies' own concern
    }
}

}  // namespace

Json cmd_pdf_compress() {
    auto path = positional_arg(1);
    auto out = option_value("--out");
    if (!path || !out) fail_with_code("pdf-compress <file.pdf> --out small.pdf [--quality 0.6] [--scale 1.0]");
    double quality = std::clamp(decimal_option("--quality", 0.6), 0.0, 1.0);
    double scale = decimal_option("--scale", 1.0);
    if (std::isnan(quality)) quality = 0.6;
    auto opened = open_document(*path);
    if (!opened.doc) return unopened_pdf(*path, opened);
    int n = poppler_document_get_n_pages(opened.doc.get());
    if (n == 0) return error_answer("that PDF has no pages");
    if (!std::isfinite(scale) || scale <= 0) return error_answer("the scale must be a number above 0");
    if (auto ok = refuse_same_file(*path, *out); !ok) return error_answer(ok.error().message);
    const auto& boxes = opened.boxes;
    for (int i = 0; i < n; ++i) {
        auto page = page_at(opened.doc.get(), i);
        if (!page) continue;
        Box media = media_box_of(boxes, i, page.get());
        auto ok = check_picture(std::max(scale * media.width(), 1.0) * kPixelsPerPoint,
                                std::max(scale * media.height(), 1.0) * kPixelsPerPoint);
        if (!ok) return error_answer(ok.error().message);
    }
    std::error_code ec;
    auto input_size = fs::file_size(*path, ec);
    std::int64_t before = ec ? 0 : static_cast<std::int64_t>(input_size);
    // Streams may unpack to 100 times the file's size, and to 512 MB whatever the file's size.
    constexpr std::uint64_t kUnpackFloor = 512ull << 20;
    // Both read the document as every tool read it when it was opened (qpdf's reading: a file
    // only poppler reads is re-rendered alone).
    QPDF* qpdf = opened.qpdf.get();
    if (qpdf && !unpacks_within(*qpdf, std::max<std::uint64_t>(kUnpackFloor, 100ull * static_cast<std::uint64_t>(before))))
        return error_answer("that PDF unpacks to far more data than its size allows, so it was not compressed");

    struct Candidate {
        std::string path, method;
        std::int64_t size;
    };
    Candidate best{*path, "already compact", before};
    // The four work files (written again, its pictures optimised; pages re-rendered, and those
    // pages again with their turns) are scratch of this job, never files in the user's folder.
    auto opt = WorkFile::make("compress", "pdf");
    auto pictures = WorkFile::make("compress", "pdf");
    auto raster = WorkFile::make("compress", "pdf");
    auto turned = WorkFile::make("compress", "pdf");
    for (const auto* work : {&opt, &pictures, &raster, &turned})
        if (!*work) return error_answer("could not make room for the work: " + work->error().message);
    if (auto made = qpdf ? optimise_images(*qpdf, opt->path(), pictures->path()) : std::nullopt) {
        Candidate optimised{*made, "images optimised", file_size_bytes(*made)};
        if (optimised.size < best.size) best = optimised;
    }
    auto made = rerender_pages(opened, scale, quality, best.size, raster->path(), turned->path());
    if (!made) return error_answer(made.error().kind, made.error().message);
    if (*made) {
        Candidate drawn{**made, "pages re-rendered", file_size_bytes(**made)};
        if (drawn.size < best.size) best = drawn;
    }

    auto written = write_pdf(*out, [&](const std::string& scratch) {
        fs::copy_file(best.path, scratch, fs::copy_options::overwrite_existing);
    });
    if (!written) return failure_answer(written.error());
    return Json{{"out", *written}, {"pages", n}, {"before", before}, {"after", file_size_bytes(*written)}, {"method", best.method}};
}

}  // namespace trellick
