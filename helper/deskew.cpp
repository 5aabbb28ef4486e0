#include "deskew.hpp"

#include <dlfcn.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <type_traits>

#include "dl_symbol.hpp"

namespace trellick {
namespace {

struct Lept {
    decltype(&pixCreate) create = nullptr;
    decltype(&pixDestroy) destroy = nullptr;
    decltype(&pixGetData) data = nullptr;
    decltype(&pixGetWpl) wpl = nullptr;
    decltype(&pixGetWidth) width = nullptr;
    decltype(&pixGetHeight) height = nullptr;
    decltype(&pixGetDepth) depth = nullptr;
    decltype(&pixThresholdToBinary) binary = nullptr;
    decltype(&pixFindSkewSweepAndSearch) find_skew = nullptr;
    decltype(&pixRotate) rotate = nullptr;
    decltype(&setMsgSeverity) severity = nullptr;
};

const Lept* lept() {
    static Lept loaded;
    static bool ok = [] {
        void* lib = dlopen("liblept.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        auto get = [lib](auto& slot, const char* name) { return dl_symbol(lib, slot, name); };
        bool all = get(loaded.create, "pixCreate") && get(loaded.destroy, "pixDestroy") && get(loaded.data, "pixGetData") &&
                   get(loaded.wpl, "pixGetWpl") && get(loaded.width, "pixGetWidth") && get(loaded.height, "pixGetHeight") &&
                   get(loaded.depth, "pixGetDepth") && get(loaded.binary, "pixThresholdToBinary") &&
                   get(loaded.find_skew, "pixFindSkewSweepAndSearch") && get(loaded.rotate, "pixRotate") &&
                   get(loaded.severity, "setMsgSeverity");
        if (all) loaded.severity(L_SEVERITY_NONE);  // its notes would go to our standard error
        return all;
    }();
    return ok ? &loaded : nullptr;
}

}  // namespace

void quiet_leptonica() { (void)lept(); }

namespace {

constexpr int kInkThreshold = 130;      // grey levels below it are ink
constexpr float kMinConfidence = 1.5f;  // a straight page's text lines score about 2.3
constexpr float kMinTurn = 0.1f;        // degrees: less changes nothing worth a resampling
constexpr float kEdge = 1.0f;  // degrees at the edge of the search, where a peak is no finding

// Leptonica keeps each row as 32-bit words whose bytes run from the most significant one: on a
// little-endian machine byte x of a row sits at x ^ 3.
static_assert(std::endian::native == std::endian::little);

PIX* to_pix(const Lept* l, const Grey& grey) {
    PIX* pix = l->create(grey.width, grey.height, 8);
    if (!pix) return nullptr;
    auto* words = l->data(pix);
    int wpl = l->wpl(pix);
    for (int y = 0; y < grey.height; ++y) {
        auto* row = reinterpret_cast<unsigned char*>(words + static_cast<std::ptrdiff_t>(y) * wpl);
        const unsigned char* src = grey.pixels.data() + static_cast<std::ptrdiff_t>(y) * grey.width;
        for (int x = 0; x < grey.width; ++x) row[x ^ 3] = src[x];
    }
    return pix;
}

bool from_pix(const Lept* l, PIX* pix, Grey& grey) {
    if (!pix || l->depth(pix) != 8) return false;
    int w = l->width(pix), h = l->height(pix);
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * h);
    auto* data = l->data(pix);
    int wpl = l->wpl(pix);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<const unsigned char*>(data + static_cast<std::ptrdiff_t>(y) * wpl);
        unsigned char* dst = pixels.data() + static_cast<std::ptrdiff_t>(y) * w;
        for (int x = 0; x < w; ++x) dst[x] = row[x ^ 3];
    }
    grey = Grey{std::move(pixels), w, h};
    return true;
}

// Below a degree a turn moves a page's corners by less than its margins: the picture keeps its
// size, as upright pages read before.
constexpr double kGrowFrom = 1.0;

// Turns `pix` (kept by the caller) into `grey`.
bool turn_pix(const Lept* l, PIX* pix, Grey& grey, double degrees) {
    bool grow = std::fabs(degrees) >= kGrowFrom;
    PIX* turned = l->rotate(pix, static_cast<float>(degrees * std::numbers::pi / 180), L_ROTATE_AREA_MAP,
                            L_BRING_IN_WHITE, grow ? grey.width : 0, grow ? grey.height : 0);
    bool ok = from_pix(l, turned, grey);
    if (turned) l->destroy(&turned);
    return ok;
}

}  // namespace

void turn_quarters(Grey& grey, int clockwise_degrees) {
    int r = clockwise_degrees;
    if (r != 90 && r != 180 && r != 270) return;
    int w = grey.width, h = grey.height;
    bool sideways = r != 180;
    int out_w = sideways ? h : w, out_h = sideways ? w : h;
    std::vector<unsigned char> out(grey.pixels.size());
    for (int v = 0; v < out_h; ++v)
        for (int u = 0; u < out_w; ++u) {
            // The source of the output pixel (u, v).
            int x = r == 90 ? v : r == 180 ? w - 1 - u : w - 1 - v;
            int y = r == 90 ? h - 1 - u : r == 180 ? h - 1 - v : u;
            out[static_cast<size_t>(v) * out_w + u] = grey.pixels[static_cast<size_t>(y) * w + x];
        }
    grey = Grey{std::move(out), out_w, out_h};
}

bool turn(Grey& grey, double degrees) {
    const Lept* l = lept();
    if (!l || grey.width < 1 || grey.height < 1) return false;
    PIX* pix = to_pix(l, grey);
    if (!pix) return false;
    bool ok = turn_pix(l, pix, grey, degrees);
    l->destroy(&pix);
    return ok;
}

namespace {

struct Skew {
    float angle = 0, confidence = 0;
    bool found = false;
};

// Leptonica's own deskew wants a confidence of 3, which only dense pages reach: a receipt's dozen
// lines find their tilt just as well at about 2. The sweep and search steps are its own deskew's
// (a sweep at a quarter of the size in 1° steps, then a search at half the size).
Skew find_skew(const Lept* l, PIX* pix, double range) {
    Skew skew;
    if (PIX* binary = l->binary(pix, kInkThreshold)) {
        skew.found = l->find_skew(binary, &skew.angle, &skew.confidence, 4, 2, static_cast<float>(range), 1.0f, 0.01f) == 0 &&
                     skew.confidence >= kMinConfidence;
        l->destroy(&binary);
    }
    return skew;
}

}  // namespace

bool tilted_past(const Grey& grey, double range) {
    const Lept* l = lept();
    if (!l || grey.width < 16 || grey.height < 16) return false;
    PIX* pix = to_pix(l, grey);
    if (!pix) return false;
    Skew skew = find_skew(l, pix, range);
    bool past = skew.found && std::fabs(skew.angle) > static_cast<float>(range) - kEdge;
    // A tilt of about `range` itself peaks at the edge of the search, where no finding counts:
    // turned by that much, the page's lines show near level.
    for (double back : {-range, range}) {
        Grey turned = grey;
        if (past || !turn_pix(l, pix, turned, back)) continue;
        if (PIX* again = to_pix(l, turned)) {
            past = find_skew(l, again, 15).found;
            l->destroy(&again);
        }
    }
    l->destroy(&pix);
    return past;
}

double straighten(Grey& grey, double range) {
    const Lept* l = lept();
    if (!l || grey.width < 16 || grey.height < 16) return 0;
    PIX* pix = to_pix(l, grey);
    if (!pix) return 0;
    double applied = 0;
    Skew skew = find_skew(l, pix, range);
    if (skew.found && std::fabs(skew.angle) >= kMinTurn && std::fabs(skew.angle) <= static_cast<float>(range) - kEdge &&
        turn_pix(l, pix, grey, skew.angle))
        applied = skew.angle;
    l->destroy(&pix);
    return applied;
}

}  // namespace trellick

namespace trellick {

namespace {

// Row `y` (not the first or last) of the picture, each pixel the median of its 3 by 3 neighbours.
void median_row(const Grey& grey, int y, std::vector<unsigned char>& out) {
    const int w = grey.width;
    const unsigned char* above = grey.pixels.data() + static_cast<std::ptrdiff_t>(y - 1) * w;
    const unsigned char* here = above + w;
    const unsigned char* below = here + w;
    for (int x = 1; x + 1 < w; ++x) {
        std::array<unsigned char, 9> near{above[x - 1], above[x], above[x + 1], here[x - 1], here[x],
                                          here[x + 1],  below[x - 1], below[x], below[x + 1]};
        std::nth_element(near.begin(), near.begin() + 4, near.end());
        out[static_cast<size_t>(x)] = near[4];
    }
    out.front() = out[1];
    out.back() = out[static_cast<size_t>(w - 2)];
}

}  // namespace

double edge_width(const Grey& grey) {
    constexpr int kWindow = 10;      // pixels either side in which an edge's contrast is measured
    constexpr int kMinContrast = 60;  // grey levels between paper and ink around an edge
    constexpr int kRowStep = 3;
    // A row through a line of text crosses many edges; one through a shadow's rim or the edge of
    // the paper one or two, which are no ink and tell nothing of the picture's sharpness.
    constexpr size_t kTextRowEdges = 4;
    std::vector<double> widths, in_row;
    int w = grey.width;
    if (w < 3 || grey.height < 3) return 0;
    // Each row is measured through a 3 by 3 median: grain (a scan's or a photo's noise) spreads
    // the small steps between paper and ink over the window and reads as a wide edge, a blurred
    // picture's ramps pass through unchanged.
    std::vector<unsigned char> smoothed(static_cast<size_t>(w));
    for (int y = 1; y + 1 < grey.height; y += kRowStep) {
        if (in_row.size() >= kTextRowEdges) widths.insert(widths.end(), in_row.begin(), in_row.end());
        in_row.clear();
        median_row(grey, y, smoothed);
        const unsigned char* row = smoothed.data();
        for (int x = kWindow + 1; x + kWindow + 1 < w; ++x) {
            int step = std::abs(row[x + 1] - row[x]);
            if (step < 4 || step < std::abs(row[x] - row[x - 1]) || step <= std::abs(row[x + 2] - row[x + 1])) continue;
            auto [lo, hi] = std::minmax_element(row + x - kWindow, row + x + kWindow + 2);
            int contrast = *hi - *lo;
            if (contrast >= kMinContrast) in_row.push_back(static_cast<double>(contrast) / step);
        }
    }
    if (in_row.size() >= kTextRowEdges) widths.insert(widths.end(), in_row.begin(), in_row.end());
    if (widths.empty()) return 0;
    auto middle = widths.begin() + static_cast<std::ptrdiff_t>(widths.size() / 2);
    std::nth_element(widths.begin(), middle, widths.end());
    return *middle;
}

}  // namespace trellick
