#include "qpdf_boxes.hpp"

#include <dlfcn.h>
#include <qpdf/qpdf-c.h>

#include <algorithm>
#include <set>
#include <utility>

#include "dl_symbol.hpp"

namespace trellick::pdf {
namespace {

struct Qpdf {
    decltype(&qpdf_init) init = nullptr;
    decltype(&qpdf_cleanup) cleanup = nullptr;
    decltype(&qpdf_silence_errors) silence_errors = nullptr;
    decltype(&qpdf_set_suppress_warnings) suppress_warnings = nullptr;
    decltype(&qpdf_set_attempt_recovery) attempt_recovery = nullptr;
    decltype(&qpdf_read) read = nullptr;
    decltype(&qpdf_has_error) has_error = nullptr;
    decltype(&qpdf_get_num_pages) num_pages = nullptr;
    decltype(&qpdf_get_page_n) page_n = nullptr;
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

const Qpdf* qpdf() {
    static Qpdf loaded;
    static bool ok = [] {
        void* lib = dlopen("libqpdf.so.29", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;
        auto get = [lib](auto& slot, const char* name) { return dl_symbol(lib, slot, name); };
        return get(loaded.init, "qpdf_init") && get(loaded.cleanup, "qpdf_cleanup") &&
               get(loaded.silence_errors, "qpdf_silence_errors") &&
               get(loaded.suppress_warnings, "qpdf_set_suppress_warnings") &&
               get(loaded.attempt_recovery, "qpdf_set_attempt_recovery") && get(loaded.read, "qpdf_read") &&
               get(loaded.has_error, "qpdf_has_error") && get(loaded.num_pages, "qpdf_get_num_pages") &&
               get(loaded.page_n, "qpdf_get_page_n") && get(loaded.get_key, "qpdf_oh_get_key") &&
               get(loaded.has_key, "qpdf_oh_has_key") && get(loaded.is_null, "qpdf_oh_is_null") &&
               get(loaded.is_array, "qpdf_oh_is_array") && get(loaded.array_n_items, "qpdf_oh_get_array_n_items") &&
               get(loaded.array_item, "qpdf_oh_get_array_item") && get(loaded.is_number, "qpdf_oh_is_number") &&
               get(loaded.numeric_value, "qpdf_oh_get_numeric_value") &&
               get(loaded.is_integer, "qpdf_oh_is_integer") && get(loaded.int_value, "qpdf_oh_get_int_value") &&
               get(loaded.object_id, "qpdf_oh_get_object_id") && get(loaded.generation, "qpdf_oh_get_generation");
    }();
    return ok ? &loaded : nullptr;
}

// The page's value for an inheritable key: its own, else the nearest one up its /Parent chain
// (stopping at a loop), as qpdf's page helper looks it up.
qpdf_oh inherited(const Qpdf& q, qpdf_data d, qpdf_oh page, const char* key) {
    qpdf_oh node = page;
    qpdf_oh result = q.get_key(d, node, key);
    std::set<std::pair<int, int>> seen;
    while (q.is_null(d, result) && q.has_key(d, node, "/Parent")) {
        seen.emplace(q.object_id(d, node), q.generation(d, node));
        node = q.get_key(d, node, "/Parent");
        if (seen.contains({q.object_id(d, node), q.generation(d, node)})) break;
        result = q.get_key(d, node, key);
    }
    return result;
}

Box page_box(const Qpdf& q, qpdf_data d, qpdf_oh page) {
    Box box;
    qpdf_oh media = inherited(q, d, page, "/MediaBox");
    if (q.is_array(d, media) && q.array_n_items(d, media) == 4) {
        double v[4];
        bool numbers = true;
        for (int i = 0; i < 4; ++i) {
            qpdf_oh item = q.array_item(d, media, i);
            numbers = numbers && q.is_number(d, item);
            v[i] = numbers ? q.numeric_value(d, item) : 0;
        }
        if (numbers) box = Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    }
    qpdf_oh rotate = inherited(q, d, page, "/Rotate");
    if (q.is_integer(d, rotate)) box.rotation = static_cast<int>(((q.int_value(d, rotate) % 360) + 360) % 360 / 90 * 90);
    return box;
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
    if ((q->read(d, path.c_str(), nullptr) & QPDF_ERRORS) == 0) {
        int n = q->num_pages(d);
        for (int i = 0; i < n && !q->has_error(d); ++i) boxes.push_back(page_box(*q, d, q->page_n(d, static_cast<size_t>(i))));
        if (q->has_error(d)) boxes.clear();
    }
    q->cleanup(&d);
    return boxes;
}

}  // namespace trellick::pdf
