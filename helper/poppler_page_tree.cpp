/*
 * Walks a PDF's page tree with poppler to tell whether it is sound and, on request, to gather each
 * page's box. A stack of levels takes the place of recursion: pages are met in document order, and
 * inherited values pass down from level to level. A set of the references already met catches
 * loops and shared nodes. The first broken rule ends the walk, and the caller's vector is filled
 * only after the page count has passed too.
 */
#include "poppler_page_tree.hpp"

#include <Object.h>
#include <PDFDoc.h>
#include <XRef.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

namespace trellick::pdf {
namespace {

Box box_of(const Object& media, const Object& rotate) {
    Box box;
    if (media.isArray() && media.arrayGetLength() == 4) {
        double v[4];
        bool numbers = true;
        for (int i = 0; i < 4 && numbers; ++i) {
            Object item = media.arrayGet(i);
            numbers = item.isNum();
            v[i] = numbers ? item.getNum() : 0;
        }
        // Corners may come in either order: [612 792 0 0] gives Box{0, 0, 612, 792}. This replaces
        // the whole box, so the rotation has to be set after it.
        if (numbers) box = Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    }
    if (rotate.isInt() || rotate.isInt64()) {
        long long turn = rotate.isInt() ? rotate.getInt() : rotate.getInt64();
        // Adding 360 brings a negative remainder into range: -90 gives 270. The division then
        // drops to the quarter turn below, so 135 gives 90.
        box.rotation = static_cast<int>(((turn % 360) + 360) % 360 / 90 * 90);
    }
    return box;
}

// The node's own value for an inheritable key, else the one it inherits.
Object own_or(const Object& node, const char* key, const Object& inherited) {
    Object own = node.dictLookup(key);
    return own.isNull() ? inherited.copy() : std::move(own);
}

}  // namespace

PageTreeFault page_tree_fault(PDFDoc* doc, std::vector<Box>* boxes) {
    XRef* xref = doc->getXRef();
    Object catalog = xref->getCatalog();
    if (!catalog.isDict()) return PageTreeFault::none;
    Object root = catalog.dictLookup("Pages");
    const Object& root_link = catalog.dictLookupNF("Pages");
    if (!root.isDict() || !root_link.isRef() || root.dictLookup("Type").isName("Page")) return PageTreeFault::not_pages;
    Object root_kids = root.dictLookup("Kids");
    if (!root_kids.isArray()) return PageTreeFault::not_pages;
    // The root is in the set from the start, so a kid that links back to it counts as a repeat.
    std::set<Ref> seen{root_link.getRef()};
    struct Level {
        Object kids;
        int next, size;
        Object media, rotate;  // what the node's pages inherit
    };
    std::vector<Level> path;
    {
        Object none;
        // Read before root_kids is moved from, which the braces below do first.
        int size = root_kids.arrayGetLength();
        path.push_back({std::move(root_kids), 0, size, own_or(root, "MediaBox", none), own_or(root, "Rotate", none)});
    }
    std::vector<Box> found;
    std::int64_t pages = 0;
    while (!path.empty()) {
        auto& level = path.back();
        if (level.next >= level.size) {
            path.pop_back();
            continue;
        }
        int i = level.next++;
        const Object& link = level.kids.arrayGetNF(i);
        if (!link.isRef()) return PageTreeFault::not_pages;
        if (!seen.insert(link.getRef()).second) return PageTreeFault::repeats;
        Object kid = level.kids.arrayGet(i);
        if (!kid.isDict()) return PageTreeFault::not_pages;
        bool is_page_type = kid.dictLookup("Type").isName("Page");
        Object kids = kid.dictLookup("Kids");
        if (!kids.isNull()) {
            if (!kids.isArray() || is_page_type) return PageTreeFault::not_pages;
            // path.size() counts the root's level too, so the stack holds at most
            // kMaxPageTreeDepth + 1 levels.
            if (path.size() > static_cast<size_t>(kMaxPageTreeDepth)) return PageTreeFault::too_deep;
            // Both are taken from `level` before the push, which can move the vector's storage.
            Object media = own_or(kid, "MediaBox", level.media), rotate = own_or(kid, "Rotate", level.rotate);
            int size = kids.arrayGetLength();
            path.push_back({std::move(kids), 0, size, std::move(media), std::move(rotate)});  // `level` ends here
        } else {
            Object type = kid.dictLookup("Type");
            if (!type.isNull() && !is_page_type) return PageTreeFault::not_pages;
            if (boxes) found.push_back(box_of(own_or(kid, "MediaBox", level.media), own_or(kid, "Rotate", level.rotate)));
            ++pages;
        }
    }
    Object count = root.dictLookup("Count");
    auto fault = count_fault(count.isNum() ? std::optional(count.getNum()) : std::nullopt, pages);
    if (fault != PageTreeFault::none) return fault;
    if (boxes) *boxes = std::move(found);
    return PageTreeFault::none;
}

}  // namespace trellick::pdf
