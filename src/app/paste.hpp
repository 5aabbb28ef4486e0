#pragma once
// Working on text in other applications without any integration with them: the selection is
// read by sending Ctrl+C and reading the clipboard, text is inserted by putting it on the
// clipboard and sending the focused application's paste keystroke (Ctrl+V unless the desktop
// shell knows better: see platform/paste_keys_table.hpp). The rewrite palette is a small window that receives the selection.
#include <optional>
#include <string>

#include "app/shell.hpp"
#include "base/result.hpp"

namespace harlum {

class App;

// True when the paste keystroke was sent; false when it could not be (no key injection). The
// text stays on the clipboard either way. With a target (the window that had the focus when the
// text was asked for), the text goes there: when this program's own window has the focus now
// the target is focused first, and nothing is pasted into this program's own windows.
Result<bool> paste_text(App& app, const std::string& text, const std::optional<FocusTarget>& target = std::nullopt);
// The selected text of the focused application, or the clipboard's earlier text when nothing
// new was copied.
Result<std::string> copy_selection(App& app);
// Re-shows the "palette" window with the text, or creates it and sends the text 350 ms later.
Result<void> show_palette_window(App& app, const std::string& text);
// Creates the "palette" window hidden, unless it exists, so that its first showing paints at
// once instead of loading its page first.
void prepare_palette_window(App& app);
// The rewrite shortcut and menu item: the selection (or the empty text) into the palette.
// Blocks while the selection is copied; run it as a task.
void rewrite_selection(App& app);

}  // namespace harlum
