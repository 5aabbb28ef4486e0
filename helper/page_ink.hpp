#pragma once
// Whether a PDF page draws anything at all, and poppler's text device without the pictures. A page
// without text is a scan to recognise only when something is drawn on it: a document of a hundred
// thousand empty pages would otherwise have each of them drawn and read for nothing, seconds a page.
#include <TextOutputDev.h>

class PDFDoc;

namespace trellick::pdf {

// Poppler's text device without what is drawn besides letters. Poppler's own one says it needs
// nothing but text, and the interpreter then skips a picture written in place by reading every
// byte it declares (a picture of 30,000 × 30,000 is 900 million reads, five seconds for nothing):
// this one takes the pictures and paints nothing of them, nor of shadings and patterns, which it
// takes whole instead of having them cut into fills.
class TextDevice : public TextOutputDev {
public:
    using TextOutputDev::TextOutputDev;
    bool needNonText() override { return true; }
    bool useTilingPatternFill() override { return true; }
    bool useShadedFills(int) override { return true; }
    bool tilingPatternFill(GfxState*, Gfx*, Catalog*, GfxTilingPattern*, const double*, int, int, int, int, double, double) override {
        return true;
    }
    bool functionShadedFill(GfxState*, GfxFunctionShading*) override { return true; }
    bool axialShadedFill(GfxState*, GfxAxialShading*, double, double) override { return true; }
    bool radialShadedFill(GfxState*, GfxRadialShading*, double, double) override { return true; }
    bool gouraudTriangleShadedFill(GfxState*, GfxGouraudTriangleShading*) override { return true; }
    bool patchMeshShadedFill(GfxState*, GfxPatchMeshShading*) override { return true; }
    void drawImageMask(GfxState*, Object*, Stream*, int, int, bool, bool, bool) override {}
    void drawImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, const int*, bool) override {}
    void drawMaskedImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, Stream*, int, int, bool, bool) override {}
    void drawSoftMaskedImage(GfxState*, Object*, Stream*, int, int, GfxImageColorMap*, bool, Stream*, int, int, GfxImageColorMap*,
                             bool) override {}
};

// True when the page (counted from 0) paints nothing: no path filled or stroked, no shading, no
// picture and no visible letter. The page is interpreted only until the first thing it paints.
bool page_draws_nothing(PDFDoc& doc, int index);

}  // namespace trellick::pdf
