#include "deskew.hpp"

#include <dlfcn.h>
#include <leptonica/allheaders.h>

#include <bit>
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
    decltype(&pixFindSkew) find_skew = nullptr;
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
                   get(loaded.find_skew, "pixFindSkew") && get(loaded.rotate, "pixRotate") &&
                   get(loaded.severity, "setMsgSeverity");
        if (all) loaded.severity(L_SEVERITY_NONE);  // its notes would go to our standard error
        return all;
    }();
    return ok ? &loaded : nullptr;
}

constexpr int kInkThreshold = 130;     // grey levels below it are ink
constexpr float kMinConfidence = 1.5f;  // a straight page's text lines score about 2.3
constexpr float kMinTurn = 0.1f;        // degrees: less changes nothing worth a resampling
constexpr float kMaxTurn = 7.0f;        // the search covers ±7°; its edge is no finding

// Leptonica keeps each row as 32-bit words whose bytes run from the most significant one: on a
// little-endian machine byte x of a row sits at x ^ 3.
static_assert(std::endian::native == std::endian::little);

}  // namespace

double straighten(std::vector<unsigned char>& grey, int width, int height) {
    const Lept* l = lept();
    if (!l || width < 16 || height < 16) return 0;
    PIX* pix = l->create(width, height, 8);
    if (!pix) return 0;
    auto* words = l->data(pix);
    int wpl = l->wpl(pix);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<unsigned char*>(words + static_cast<std::ptrdiff_t>(y) * wpl);
        const unsigned char* src = grey.data() + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) row[x ^ 3] = src[x];
    }
    float angle = 0, confidence = 0;
    PIX* turned = nullptr;
    // Leptonica's own deskew wants a confidence of 3, which only dense pages reach: a receipt's
    // dozen lines find their tilt just as well at about 2.
    if (PIX* binary = l->binary(pix, kInkThreshold)) {
        bool found = l->find_skew(binary, &angle, &confidence) == 0;
        l->destroy(&binary);
        if (found && confidence >= kMinConfidence && std::fabs(angle) >= kMinTurn && std::fabs(angle) <= kMaxTurn)
            turned = l->rotate(pix, angle * std::numbers::pi_v<float> / 180, L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0);
    }
    double applied = 0;
    if (turned && l->depth(turned) == 8 && l->width(turned) == width && l->height(turned) == height) {
        auto* out = l->data(turned);
        int out_wpl = l->wpl(turned);
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<const unsigned char*>(out + static_cast<std::ptrdiff_t>(y) * out_wpl);
            unsigned char* dst = grey.data() + static_cast<std::ptrdiff_t>(y) * width;
            for (int x = 0; x < width; ++x) dst[x] = row[x ^ 3];
        }
        applied = angle;
    }
    if (turned) l->destroy(&turned);
    l->destroy(&pix);
    return applied;
}

}  // namespace trellick
