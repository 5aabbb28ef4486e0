#pragma once
// The menu-bar item: a StatusNotifierItem through Ayatana AppIndicator with the menu of the
// core's items. Desktops without a status-item host show nothing; the menu still exists.
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "app/shell.hpp"

typedef struct _AppIndicator AppIndicator;

namespace harlum {

class TrayIndicator {
public:
    static Result<std::unique_ptr<TrayIndicator>> create(const std::vector<TrayItem>& items,
                                                         std::function<void(const std::string&)> on_click);
    ~TrayIndicator();
    void set_text(std::string_view id, const std::string& text);
    void set_enabled(std::string_view id, bool enabled);

private:
    TrayIndicator() = default;
    static void on_activate(GtkMenuItem* item, gpointer self);

    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::map<std::string, GtkWidget*, std::less<>> items_;
    std::function<void(const std::string&)> on_click_;
};

}  // namespace harlum
