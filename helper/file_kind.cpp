#include "file_kind.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>

namespace trellick {
namespace {

bool starts(std::string_view head, std::string_view magic, std::size_t at = 0) {
    return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
}

bool any_of(std::string_view value, std::initializer_list<std::string_view> list) {
    return std::ranges::find(list, value) != list.end();
}

// An ISO base media file ("....ftyp"): still pictures (HEIF, AVIF) by their brands, anything
// else (MP4, MOV, M4A, 3GP) is media.
Content iso_media(std::string_view head) {
    const auto still = {std::string_view("heic"), std::string_view("heix"), std::string_view("heim"), std::string_view("heis"),
                        std::string_view("mif1"), std::string_view("avif")};
    if (head.size() >= 12 && any_of(head.substr(8, 4), still)) return Content::image;
    return Content::media;
}

// An ID3 tag before MPEG audio: "ID3" and a major version of 2 to 4, so that a text starting with
// those three letters stays a text. (Bare MPEG frames have no signature a text could not also
// show; their name lets the media library try them.)
bool id3(std::string_view head) { return starts(head, "ID3") && head.size() > 3 && head[3] >= 2 && head[3] <= 4; }

}  // namespace

Content content_of(std::string_view head) {
    if (starts(head, "\x89PNG\r\n\x1a\n") || starts(head, "\xFF\xD8\xFF") || starts(head, "GIF87a") || starts(head, "GIF89a") ||
        starts(head, std::string_view("II*\0", 4)) || starts(head, std::string_view("MM\0*", 4)) ||
        (starts(head, "RIFF") && starts(head, "WEBP", 8)))
        return Content::image;
    // "BM", the file size, then four reserved bytes that are zero: two letters alone would take
    // in any text that starts with them.
    if (starts(head, "BM") && head.size() >= 26 && head.substr(6, 4) == std::string_view("\0\0\0\0", 4)) return Content::image;
    if (starts(head, "ftyp", 4)) return iso_media(head);
    if ((starts(head, "RIFF") && (starts(head, "WAVE", 8) || starts(head, "AVI ", 8))) || starts(head, "OggS") ||
        starts(head, "fLaC") || id3(head) || starts(head, "caff") || starts(head, "\x1A\x45\xDF\xA3") ||
        (starts(head, "FORM") && (starts(head, "AIFF", 8) || starts(head, "AIFC", 8))))
        return Content::media;
    // Last, as a picture or a film may hold these five letters in its own data; a PDF reader
    // accepts leading bytes before them.
    if (head.substr(0, std::min(head.size(), kContentHead)).find("%PDF-") != std::string_view::npos) return Content::pdf;
    return Content::unknown;
}

std::string read_head(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string head(kContentHead, '\0');
    std::size_t got = 0;
    while (got < head.size()) {
        ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    head.resize(got);
    return head;
}

}  // namespace trellick
