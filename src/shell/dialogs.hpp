#pragma once
// Open and save dialogs for the page (GtkFileChooserNative, a portal where one runs).
#include <gtk/gtk.h>

#include <functional>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace harlum {

// Shows the dialog and answers from its response: a path, a list of paths (multiple), or null
// when cancelled. Options: title, multiple, directory, defaultPath, filters [{name, extensions}].
void show_file_dialog(GtkWidget* parent, bool save, const Json& options, std::function<void(Result<Json>)> done);

}  // namespace harlum
