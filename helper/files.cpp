// What a dropped or picked file is, and a small picture of it, for the file previews.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "base/files.hpp"
#include "commands.hpp"
#include "file_kind.hpp"
#include "output_file.hpp"
#include "pdf_common.hpp"
#include "pdf_page_text.hpp"
#include "vips_api.hpp"

namespace trellick {
namespace {

namespace fs = std::filesystem;
using harlum::fail;

// The extension after the last ".", lower-cased; empty when there is none.
std::string extension_of(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    auto dot = name.rfind('.');
    if (dot == std::string::npos) return "";
    std::string ext = name.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool one_of(const std::string& ext, std::initializer_list<std::string_view> list) {
    return std::ranges::find(list, ext) != list.end();
}

bool is_image_ext(const std::string& ext) {
    return one_of(ext, {"png", "jpg", "jpeg", "heic", "heif", "tiff", "tif", "gif", "bmp", "webp"});
}
bool is_media_ext(const std::string& ext) {
    return one_of(ext, {"mp4", "mov", "m4v", "mkv", "webm", "wav", "mp3", "m4a", "aac", "aiff", "aif", "flac", "caf", "ogg"});
}
bool is_document_ext(const std::string& ext) {
    return one_of(ext, {"docx", "pptx", "xlsx", "html", "htm", "txt", "md", "csv", "json"});
}

struct FormatClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using Format = std::unique_ptr<AVFormatContext, FormatClose>;

Format open_media(const std::string& path) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    Format format(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) return nullptr;
    return format;
}

// The first video stream that is a moving picture (an mp3's cover art is not one).
AVStream* first_video(AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        AVStream* s = format->streams[i];
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC)) return s;
    }
    return nullptr;
}

// The turn the stream asks for when shown, clockwise in quarter turns: 0..3.
int quarter_turns(AVStream* stream) {
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (!matrix) return 0;
    double degrees = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(degrees)) return 0;
    long turns = std::lround(degrees / 90.0) % 4;
    return static_cast<int>(turns < 0 ? turns + 4 : turns);
}

void describe_pdf(const std::string& path, const pdf::Opened& opened, Json& info) {
    if (!opened.doc) {
        // Poppler cannot open a document locked by a user password at all: it is still a PDF,
        // and it is locked.
        if (opened.locked) info["locked"] = true;
        // Any other file that does not open says why, in the sentence every PDF tool gives.
        else if (opened.tree != pdf::PageTreeFault::none) info["unreadable"] = pdf::page_tree_sentence(opened.tree);
        else info["unreadable"] = pdf::cannot_read(path, pdf::unopened_sentence(path));
        return;
    }
    int count = pdf::readable_pages(opened);
    // A page list poppler refused as a whole gives no count worth showing.
    if (count >= 0) info["pages"] = count;
    info["locked"] = false;
    std::int64_t characters = 0;
    if (count > 0) {
        auto first = pdf::page_at(opened.doc.get(), 0);
        if (first) {
            pdf::Box media = pdf::media_box_of(opened.boxes, 0, first.get());
            if (std::isfinite(media.width()) && std::isfinite(media.height())) {
                info["width"] = static_cast<std::int64_t>(media.width());
                info["height"] = static_cast<std::int64_t>(media.height());
            }
        }
        // The text as pdf-text reads it, in drawing order: poppler's laid-out text of a page of
        // 30,000 words drawn over one another on one line took more than a page's allowance.
        PageTexts drawn(path);
        for (int i = 0; i < std::min(count, 3); ++i) {
            auto page = pdf::page_at(opened.doc.get(), i);
            // Poppler's text reading reads every byte a picture declares: one too large to draw is
            // not read through for its text either.
            if (!page || !pdf::page_pictures_fit(opened, i)) continue;
            if (drawn.ok()) {
                characters += pdf::grapheme_count(drawn.page(i));
                continue;
            }
            pdf::GText text(poppler_page_get_text(page.get()));
            if (text) characters += pdf::grapheme_count(text.get());
        }
    }
    info["hasText"] = characters > 20;
}

bool has_audio_or_video(AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        auto type = format->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO) return true;
    }
    return false;
}

// `announced`: the file's first bytes already say it is media; otherwise only its name does, and
// a file the media library cannot open as audio or video is "other".
void describe_media(const std::string& path, Json& info, bool announced) {
    info["kind"] = "audio";
    auto format = open_media(path);
    if (!format || !has_audio_or_video(format.get())) {
        if (!announced) info["kind"] = "other";
        return;
    }
    double seconds = format->duration == AV_NOPTS_VALUE ? 0 : format->duration / double(AV_TIME_BASE);
    info["seconds"] = std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
    AVStream* video = first_video(format.get());
    if (!video) return;
    info["kind"] = "video";
    int w = std::abs(video->codecpar->width), h = std::abs(video->codecpar->height);
    if (quarter_turns(video) % 2 == 1) std::swap(w, h);
    info["width"] = w;
    info["height"] = h;
}

// RGB pixels, `width` × `height`, three bytes a pixel.
struct Picture {
    std::vector<unsigned char> rgb;
    int width = 0, height = 0;
};

Picture turn(const Picture& in, int turns) {
    if (turns == 0) return in;
    Picture out;
    bool swap = turns % 2 == 1;
    out.width = swap ? in.height : in.width;
    out.height = swap ? in.width : in.height;
    out.rgb.resize(in.rgb.size());
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            int nx = x, ny = y;
            if (turns == 1) nx = in.height - 1 - y, ny = x;
            if (turns == 2) nx = in.width - 1 - x, ny = in.height - 1 - y;
            if (turns == 3) nx = y, ny = in.width - 1 - x;
            std::copy_n(&in.rgb[(static_cast<size_t>(y) * in.width + x) * 3], 3,
                        &out.rgb[(static_cast<size_t>(ny) * out.width + nx) * 3]);
        }
    }
    return out;
}

// The frame at one second (the last one of a shorter clip), upright, fitted into size × size.
std::optional<Picture> video_frame(const std::string& path, int size) {
    auto format = open_media(path);
    if (!format) return std::nullopt;
    AVStream* stream = first_video(format.get());
    if (!stream) return std::nullopt;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return std::nullopt;
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(avcodec_alloc_context3(codec),
                                                                   [](AVCodecContext* c) { avcodec_free_context(&c); });
    if (!ctx || avcodec_parameters_to_context(ctx.get(), stream->codecpar) < 0 || avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return std::nullopt;
    std::int64_t target = av_rescale_q(AV_TIME_BASE, AVRational{1, AV_TIME_BASE}, stream->time_base);
    if (stream->start_time != AV_NOPTS_VALUE) target += stream->start_time;
    av_seek_frame(format.get(), stream->index, target, AVSEEK_FLAG_BACKWARD);
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> kept(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    bool have = false, done = false, draining = false;
    auto take_frames = [&] {
        while (avcodec_receive_frame(ctx.get(), frame.get()) == 0) {
            av_frame_unref(kept.get());
            av_frame_move_ref(kept.get(), frame.get());
            have = true;
            std::int64_t pts = kept->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE && pts >= target) {
                done = true;
                return;
            }
        }
    };
    while (!done) {
        int read = av_read_frame(format.get(), packet.get());
        if (read < 0) {
            if (!draining) avcodec_send_packet(ctx.get(), nullptr);
            draining = true;
            take_frames();
            break;
        }
        if (packet->stream_index == stream->index) {
            avcodec_send_packet(ctx.get(), packet.get());
            take_frames();
        }
        av_packet_unref(packet.get());
    }
    if (!have || kept->width <= 0 || kept->height <= 0) return std::nullopt;
    int turns = quarter_turns(stream);
    // The size as shown, fitted into the box, then scaled to that size before the turn.
    double sw = kept->width, sh = kept->height;
    if (kept->sample_aspect_ratio.num > 0 && kept->sample_aspect_ratio.den > 0) sw *= av_q2d(kept->sample_aspect_ratio);
    double shown_w = turns % 2 ? sh : sw, shown_h = turns % 2 ? sw : sh;
    double fit = std::min(1.0, size / std::max(shown_w, shown_h));
    int out_w = std::max(1, static_cast<int>(std::lround(sw * fit))), out_h = std::max(1, static_cast<int>(std::lround(sh * fit)));
    SwsContext* sws = sws_getContext(kept->width, kept->height, static_cast<AVPixelFormat>(kept->format), out_w, out_h,
                                     AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws) return std::nullopt;
    Picture picture;
    picture.width = out_w;
    picture.height = out_h;
    picture.rgb.resize(static_cast<size_t>(out_w) * out_h * 3);
    uint8_t* planes[4] = {picture.rgb.data(), nullptr, nullptr, nullptr};
    int strides[4] = {out_w * 3, 0, 0, 0};
    sws_scale(sws, kept->data, kept->linesize, 0, kept->height, planes, strides);
    sws_freeContext(sws);
    return turn(picture, turns);
}

pdf::Surface surface_of(const Picture& picture) {
    pdf::Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height));
    cairo_surface_flush(surface.get());
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < picture.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        const unsigned char* in = &picture.rgb[static_cast<size_t>(y) * picture.width * 3];
        for (int x = 0; x < picture.width; ++x)
            row[x] = 0xff000000u | (uint32_t(in[3 * x]) << 16) | (uint32_t(in[3 * x + 1]) << 8) | in[3 * x + 2];
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

std::optional<pdf::Surface> pdf_thumbnail(const pdf::Opened& opened, int size) {
    if (!opened.doc) return std::nullopt;
    auto page = pdf::page_at(opened.doc.get(), 0);
    if (!page) return std::nullopt;
    pdf::Box media = pdf::media_box_of(opened.boxes, 0, page.get());
    double scale = size / std::max({media.width(), media.height(), 1.0});
    double w = media.width() * scale, h = media.height() * scale;
    if (!std::isfinite(w) || !std::isfinite(h) || !pdf::check_picture(w, h)) return std::nullopt;
    auto drawn = pdf::render_page(opened, 0, page.get(), media, std::max(1, static_cast<int>(std::lround(w))),
                                  std::max(1, static_cast<int>(std::lround(h))));
    if (!drawn) return std::nullopt;
    return std::move(*drawn);
}

// Images: upright, fitted into size × size, as a libvips picture written straight to PNG. Read at
// the preview's size as it is decoded: a picture of 200 million pixels is never held whole.
std::optional<pictures::Image> image_thumbnail(const std::string& path, int size) {
    auto image = pictures::open_reduced(path, size, size, true);
    if (!image) return std::nullopt;
    return std::move(*image);
}

// Why the path names no file that can be described; nullopt for a regular file (or a link to one).
std::optional<std::string> not_a_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "there is no file at " + path;
        return "cannot read " + path + ": " + harlum::files::errno_text(errno);
    }
    return not_regular_input(path);
}

Json no_preview() { return Json{{"error", "no preview for this file"}}; }

int thumbnail_size(std::int64_t fallback) {
    return static_cast<int>(std::clamp<std::int64_t>(integer_option("--size", fallback), 1, 4096));
}

// The preview picture of the file written to out (PNG, at most size pixels a side): {out, width,
// height}, or {error}. `pdf`: the file, a PDF, as the caller already opened it.
Json draw_thumbnail(const std::string& path, const std::string& out, int size, const pdf::Opened* pdf = nullptr) {
    // A pipe or a device would block the readers below, or never end.
    if (not_a_file(path)) return no_preview();
    std::string ext = extension_of(path);
    Content content = content_of(read_head(path));
    int width = 0, height = 0;
    std::function<harlum::Result<void>(const std::string&)> write;
    std::optional<pdf::Surface> surface;
    std::optional<pictures::Image> image;
    if (content == Content::pdf) {
        surface = pdf ? pdf_thumbnail(*pdf, size) : pdf_thumbnail(pdf::open_document(path), size);
    } else if (content == Content::media || (content == Content::unknown && is_media_ext(ext))) {
        // Audio has no video stream, so no frame: no preview.
        if (auto frame = video_frame(path, size)) surface = surface_of(*frame);
    } else if (content == Content::image || ext != "pdf") {
        // The picture library tests the content itself: formats the signature test does not
        // know still get their preview, and what is no picture gets none.
        image = image_thumbnail(path, size);
    }
    if (surface) {
        width = cairo_image_surface_get_width(surface->get());
        height = cairo_image_surface_get_height(surface->get());
        write = [&](const std::string& scratch) -> harlum::Result<void> {
            if (cairo_surface_write_to_png(surface->get(), scratch.c_str()) != CAIRO_STATUS_SUCCESS) return fail("png");
            return {};
        };
    } else if (image) {
        const auto* v = pictures::vips();
        width = v->get_width(image->get());
        height = v->get_height(image->get());
        write = [&, v](const std::string& scratch) -> harlum::Result<void> {
            std::unique_ptr<VipsTarget, pictures::Unref> target(v->target_to_file(scratch.c_str()));
            if (!target || v->pngsave_target(image->get(), target.get(), nullptr) != 0) {
                pictures::last_error();
                return fail("png");
            }
            return {};
        };
    } else {
        return no_preview();
    }
    if (auto written = write_output(out, OutputMode::replace, write); !written) return failure_answer(written.error());
    return Json{{"out", out}, {"width", width}, {"height", height}};
}

}  // namespace

// With --thumbnail preview.png [--size 240] the same run also draws the preview: the answer then
// holds "thumb" (the picture's path) when one was written.
Json cmd_file_info() {
    auto path = positional_arg(1);
    if (!path) fail_with_code("file-info <path> [--thumbnail preview.png [--size 240]]");
    if (auto wrong = not_a_file(*path)) return Json{{"error", *wrong}};
    Json info{{"path", *path}, {"name", fs::path(*path).filename().string()}};
    struct stat st {};
    info["bytes"] = ::stat(path->c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
    // The kind follows the content: a name alone does not make a PDF or a picture. Where the
    // first bytes carry no signature known here, the name says which library may try the file,
    // and the file keeps that kind only when the library takes it.
    std::string ext = extension_of(*path);
    Content content = content_of(read_head(*path));
    // A PDF is read once for the description and the preview: each reading of a large file costs
    // seconds.
    std::optional<pdf::Opened> pdf;
    if (content == Content::pdf) {
        info["kind"] = "pdf";
        pdf = pdf::open_document(*path);
        describe_pdf(*path, *pdf, info);
    } else if (content == Content::image || (content == Content::unknown && is_image_ext(ext))) {
        auto image = pictures::open_picture(*path);
        info["kind"] = image || content == Content::image ? "image" : "other";
        if (image) {
            const auto* v = pictures::vips();
            info["width"] = v->get_width(image->get());
            info["height"] = v->get_height(image->get());
        }
    } else if (content == Content::media || (content == Content::unknown && is_media_ext(ext))) {
        describe_media(*path, info, content == Content::media);
    } else {
        info["kind"] = is_document_ext(ext) ? "document" : "other";
    }
    if (auto out = option_value("--thumbnail")) {
        auto drawn = draw_thumbnail(*path, *out, thumbnail_size(240), pdf ? &*pdf : nullptr);
        if (!drawn.contains("error")) info["thumb"] = *out;
    }
    return info;
}

Json cmd_thumbnail() {
    auto path = positional_arg(1);
    auto out = option_value("--out");
    if (!path || !out) fail_with_code("thumbnail <path> --out preview.png [--size 240]");
    return draw_thumbnail(*path, *out, thumbnail_size(240));
}

}  // namespace trellick
