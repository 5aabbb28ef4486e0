#include "poppler_page_tree.hpp"

#include <Object.h>
#include <PDFDoc.h>
#include <XRef.h>

#include <set>
#include <utility>
#include <vector>

namespace trellick::pdf {

PageTreeFault page_tree_fault(PDFDoc* doc) {
    XRef* xref = doc->getXRef();
    Object catalog = xref->getCatalog();
    if (!catalog.isDict()) return PageTreeFault::none;
    std::set<Ref> seen;
    if (const Object& link = catalog.dictLookupNF("Pages"); link.isRef()) seen.insert(link.getRef());
    std::vector<std::pair<Object, int>> nodes;
    nodes.emplace_back(catalog.dictLookup("Pages"), 0);
    while (!nodes.empty()) {
        auto [node, depth] = std::move(nodes.back());
        nodes.pop_back();
        if (!node.isDict()) continue;
        Object kids = node.dictLookup("Kids");
        if (!kids.isArray()) continue;
        for (int i = 0; i < kids.arrayGetLength(); ++i) {
            if (const Object& link = kids.arrayGetNF(i); link.isRef() && !seen.insert(link.getRef()).second)
                return PageTreeFault::repeats;
            Object kid = kids.arrayGet(i);
            if (!kid.isDict() || kid.dictLookupNF("Kids").getType() == objNull) continue;
            if (depth + 1 > kMaxPageTreeDepth) return PageTreeFault::too_deep;
            nodes.emplace_back(std::move(kid), depth + 1);
        }
    }
    return PageTreeFault::none;
}

}  // namespace trellick::pdf
