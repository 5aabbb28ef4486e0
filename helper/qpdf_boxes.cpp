/*
 * Reads the box and turn of each page through qpdf's C interface, with the library opened at run
 * time on first use. A table of function pointers is filled once per process and passed to the
 * helpers along with the handle of the open document. The walk keeps its own stack of levels and
 * hands inherited values down it as object handles, which are turned into plain numbers at each
 * page. The result is all or nothing: a failed load, read or walk gives an empty list.
 */
#include "qpdf_boxes.hpp"

#include <dlfcn.h>
#include <qpdf/qpdf-c.h>

#include <algorithm>
#include <set>
#include <utility>

#include "dl_symbol.hpp"

namespace trellick::pdf {
namespace {

// The types come from qpdf's own header through decltype, so calls are checked at compile time
// although the functions are found only at run time. The pointers may be called only through the
// table qpdf() returns, where each one is filled.
struct Qpdf {
    decltype(&qpdf_init) init = nullptr;
    decltype(&qpdf_cleanup) cleanup = nullptr;
    decltype(&qpdf_silence_errors) silence_errors = nullptr;
    decltype(&qpdf_set_suppress_warnings) suppress_warnings = nullptr;
    decltype(&qpdf_set_attempt_recovery) attempt_recovery = nullptr;
    decltype(&qpdf_read) read = nullptr;
    decltype(&qpdf_has_error) has_error = nullptr;
    decltype(&qpdf_get_root) root = nullptr;
    decltype(&qpdf_oh_is_dictionary) is_dictionary = nullptr;
    decltype(&qpdf_oh_is_indirect) is_indirect = nullptr;
    decltype(&qpdf_oh_new_null) new_null = nullptr;
    decltype(&qpdf_oh_get_key) get_key = nullptr;
    decltype(&qpdf_oh_has_key) has_key = nullptr;
    decltype(&qpdf_oh_is_null) is_null = nullptr;
    decltype(&qpdf_oh_is_array) is_array = nullptr;
    decltype(&qpdf_oh_get_array_n_items) array_n_items = nullptr;
    decltype(&qpdf_oh_get_array_item) array_item = nullptr;
    decltype(&qpdf_oh_is_number) is_number = nullptr;
    decltype(&qpdf_oh_get_numeric_value) numeric_value = nullptr;
    decltype(&qpdf_oh_is_integer) is_integer = nullptr;
    decltype(&qpdf_oh_get_int_value) int_value = nullptr;
    decltype(&qpdf_oh_get_object_id) object_id = nullptr;
    decltype(&qpdf_oh_get_generation) generation = nullptr;
};

// `loaded` is declared before `ok` because the lambda fills it. The lambda runs once, on the first
// call, so a failed load is remembered and not tried again. The library is not closed afterwards,
// which keeps the pointers valid.
const Qpdf* qpdf() {
    static Qpdf loaded;
    static bool ok = [] {
        void* lib = dlopen("libqpdf.so.29", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        auto get = [lib](auto& slot, const char* name) { return dl_symbol(lib, slot, name); };
        // The chain stops at the first symbol not found; `ok` is then false and the partly filled
        // table is not handed out.
        return get(loaded.init, "qpdf_init") && get(loaded.cleanup, "qpdf_cleanup") &&
               get(loaded.silence_errors, "qpdf_silence_errors") &&
               get(loaded.suppress_warnings, "qpdf_set_suppress_warnings") &&
               get(loaded.attempt_recovery, "qpdf_set_attempt_recovery") && get(loaded.read, "qpdf_read") &&
               get(loaded.has_error, "qpdf_has_error") && get(loaded.root, "qpdf_get_root") &&
               get(loaded.is_dictionary, "qpdf_oh_is_dictionary") && get(loaded.is_indirect, "qpdf_oh_is_indirect") &&
               get(loaded.new_null, "qpdf_oh_new_null") &&
               get(loaded.get_key, "qpdf_oh_get_key") &&
               get(loaded.has_key, "qpdf_oh_has_key") && get(loaded.is_null, "qpdf_oh_is_null") &&
               get(loaded.is_array, "qpdf_oh_is_array") && get(loaded.array_n_items, "qpdf_oh_get_array_n_items") &&
               get(loaded.array_item, "qpdf_oh_get_array_item") && get(loaded.is_number, "qpdf_oh_is_number") &&
               get(loaded.numeric_value, "qpdf_oh_get_numeric_value") &&
               get(loaded.is_integer, "qpdf_oh_is_integer") && get(loaded.int_value, "qpdf_oh_get_int_value") &&
               get(loaded.object_id, "qpdf_oh_get_object_id") && get(loaded.generation, "qpdf_oh_get_generation");
    }();
    return ok ? &loaded : nullptr;
}

// The node's own value for an inheritable key, else the one it inherits.
qpdf_oh own_or(const Qpdf& q, qpdf_data d, qpdf_oh node, const char* key, qpdf_oh inherited) {
    qpdf_oh own = q.get_key(d, node, key);
    return q.is_null(d, own) ? inherited : own;
}

Box page_box(const Qpdf& q, qpdf_data d, qpdf_oh media, qpdf_oh rotate) {
    Box box;
    if (q.is_array(d, media) && q.array_n_items(d, media) == 4) {
        double v[4];
        bool numbers = true;
        for (int i = 0; i < 4; ++i) {
            qpdf_oh item = q.array_item(d, media, i);
            numbers = numbers && q.is_number(d, item);
            v[i] = numbers ? q.numeric_value(d, item) : 0;
        }
        // One entry that is not a number leaves the default box whole, with no mix of read and
        // default corners. The rotation is set afterwards, since this assignment would reset it.
        if (numbers) box = Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    }
    // A turn of -450 leaves the remainder -90, which becomes 270; 100 is cut down to 90. Without
    // an integer the box keeps its default rotation.
    if (q.is_integer(d, rotate)) box.rotation = static_cast<int>(((q.int_value(d, rotate) % 360) + 360) % 360 / 90 * 90);
    return box;
}

// Each page's box, inherited along the /Kids it was found through, in page order; false for a
// tree the shared page list refuses (page_tree_fault), walked by the same rules.
bool walk_pages(const Qpdf& q, qpdf_data d, std::vector<Box>& boxes) {
    qpdf_oh root = q.get_key(d, q.root(d), "/Pages");
    if (!q.is_dictionary(d, root) || !q.is_indirect(d, root)) return false;
    struct Level {
        qpdf_oh kids;
        int next, size;
        qpdf_oh media, rotate;
    };
    qpdf_oh root_kids = q.get_key(d, root, "/Kids");
    if (!q.is_array(d, root_kids)) return false;
    // Stands for a value no node has given: page_box finds neither an array nor an integer in it
    // and keeps the defaults.
    qpdf_oh none = q.new_null(d);
    std::vector<Level> path{{root_kids, 0, q.array_n_items(d, root_kids), own_or(q, d, root, "/MediaBox", none),
                             own_or(q, d, root, "/Rotate", none)}};
    // Object number and generation together identify an indirect object, so a second link to the
    // same node or page is caught, and a loop cannot keep the walk going.
    std::set<std::pair<int, int>> seen{{q.object_id(d, root), q.generation(d, root)}};
    // An error qpdf has recorded ends the loop early, and the return below then reports failure
    // even if some boxes were already gathered.
    while (!path.empty() && !q.has_error(d)) {
        auto& level = path.back();
        if (level.next >= level.size) {
            path.pop_back();
            continue;
        }
        qpdf_oh kid = q.array_item(d, level.kids, level.next++);
        if (!q.is_indirect(d, kid) || !seen.emplace(q.object_id(d, kid), q.generation(d, kid)).second ||
            !q.is_dictionary(d, kid))
            return false;
        // Looked up before the push below, which can move the vector's storage and leave `level`
        // dangling.
        qpdf_oh media = own_or(q, d, kid, "/MediaBox", level.media), rotate = own_or(q, d, kid, "/Rotate", level.rotate);
        if (q.has_key(d, kid, "/Kids")) {
            qpdf_oh kids = q.get_key(d, kid, "/Kids");
            if (!q.is_array(d, kids) || path.size() > static_cast<size_t>(kMaxPageTreeDepth)) return false;
            path.push_back({kids, 0, q.array_n_items(d, kids), media, rotate});
        } else {
            boxes.push_back(page_box(q, d, media, rotate));
        }
    }
    return !q.has_error(d);
}

}  // namespace

std::vector<Box> media_boxes_loading_qpdf(const std::string& path) {
    const Qpdf* q = qpdf();
    if (!q) return {};
    qpdf_data d = q->init();
    q->silence_errors(d);
    q->suppress_warnings(d, QPDF_TRUE);
    q->attempt_recovery(d, QPDF_TRUE);
    std::vector<Box> boxes;
    // Only the error bit counts, so a file read with warnings, as a recovered one may be, is still
    // walked. After a failed read the list is still empty; after a failed walk it may hold the
    // pages met so far, hence the clear.
    if ((q->read(d, path.c_str(), nullptr) & QPDF_ERRORS) == 0 && !walk_pages(*q, d, boxes)) boxes.clear();
    // Frees the document and the object handles that belong to it; the boxes are plain values and
    // outlive it.
    q->cleanup(&d);
    return boxes;
}

}  // namespace trellick::pdf
