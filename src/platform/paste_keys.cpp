#include "platform/paste_keys.hpp"

#include <string>

#include "base/text.hpp"
#include "platform/paste_keys_table.hpp"

namespace harlum {

PasteKeys paste_keys_for(std::string_view instance, std::string_view wm_class) {
    std::string a = text::ascii_lower(instance), b = text::ascii_lower(wm_class);
    // The class names the program more steadily than the instance, which users may set (-name).
    for (const auto* name : {&b, &a})
        for (const auto& row : paste_keys_table::kRows)
            if (!name->empty() && row.name == *name) return {row.combo, row.primary};
    return {paste_keys_table::kOrdinary, false};
}

}  // namespace harlum
