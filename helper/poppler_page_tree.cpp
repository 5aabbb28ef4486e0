#include "poppler_page_tree.hpp"

#include <Object.h>
#include <PDFDoc.h>
#include <XRef.h>

#include <set>
#include <vector>

namespace trellick::pdf {

bool page_tree_repeats(PDFDoc* doc) {
    XRef* xref = doc->getXRef();
    Object catalog = xref->getCatalog();
    if (!catalog.isDict()) return false;
    std::set<Ref> seen;
    if (const Object& link = catalog.dictLookupNF("Pages"); link.isRef()) seen.insert(link.getRef());
    std::vector<Object> nodes;
    nodes.push_back(catalog.dictLookup("Pages"));
    while (!nodes.empty()) {
        Object node = std::move(nodes.back());
        nodes.pop_back();
        if (!node.isDict()) continue;
        Object kids = node.dictLookup("Kids");
        if (!kids.isArray()) continue;
        for (int i = 0; i < kids.arrayGetLength(); ++i) {
            if (const Object& link = kids.arrayGetNF(i); link.isRef() && !seen.insert(link.getRef()).second) return true;
            Object kid = kids.arrayGet(i);
            if (kid.isDict() && kid.dictLookupNF("Kids").getType() != objNull) nodes.push_back(std::move(kid));
        }
    }
    return false;
}

}  // namespace trellick::pdf
