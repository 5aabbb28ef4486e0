#include "page_ink.hpp"

#include <GfxState.h>
#include <OutputDev.h>
#include <PDFDoc.h>

namespace trellick::pdf {
namespace {

// Notes the first thing the page paints; the interpretation then stops at its next check.
class InkProbe : public OutputDev {
public:
    bool upsideDown() override { return true; }
    bool useDrawChar() override { return true; }
    bool interpretType3Chars() override { return false; }
    bool needNonText() override { return true; }

    void stroke(GfxState*) override { inked = true; }
    void fill(GfxState*) override { inked = true; }
    void eoFill(GfxState*) override { inked = true; }
    // Shadings are painted as fills of their own when these decline them.
    bool useShadedFills(int) override { return false; }
    void drawChar(GfxState* state, double, double, double, double, double, double, CharCode, int, const Unicode*, int) override {
        // Text drawn invisibly (a scan's own recognised layer) leaves nothing to see.
        if ((state->getRender() & 3) != 3) inked = true;
    }
    bool beginType3Char(GfxState*, double, double, double, double, CharCode, const Unicode*, int) override {
        inked = true;
        return true;
    }
    // Pictures are noted without being decoded; the interpreter skips an inline picture's data itself.
    void drawImageMask(GfxState*, Object*, Stream*, int, int, bool, bool, bool) override { inked = true; }
    void drawImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, const int*, bool) override { inked = true; }
    void drawMaskedImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, Stream*, int, int, bool, bool) override {
        inked = true;
    }
    void drawSoftMaskedImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, Stream*, int, int, GfxImageColorMap*,
                             bool) override {
        inked = true;
    }

    bool inked = false;
};

}  // namespace

bool page_draws_nothing(PDFDoc& doc, int index) {
    if (index < 0 || index >= doc.getNumPages()) return false;
    InkProbe probe;
    doc.displayPage(&probe, index + 1, 72, 72, 0, false, true, false, [](void* data) { return static_cast<InkProbe*>(data)->inked; },
                    &probe);
    return !probe.inked;
}

}  // namespace trellick::pdf
