#include "shell/tray_indicator.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "base/files.hpp"
#include "base/temp_files.hpp"
#include "shell/assets.hpp"

namespace harlum {

namespace {

// AppIndicator takes icons by name from a folder: the embedded icon is written to scratch.
Result<std::filesystem::path> icon_folder() {
    auto png = embedded_file("tray-icon.png");
    if (!png) return fail("the menu-bar icon is missing from the program");
    auto dir = TRY(scratch_dir()) / "icons";
    TRY_VOID(files::ensure_private_dir(dir));
    TRY_VOID(files::write_atomic(dir / "harlum-tray.png", *png, 0600));
    return dir;
}

}  // namespace

Result<std::unique_ptr<TrayIndicator>> TrayIndicator::create(const std::vector<TrayItem>& items,
                                                             std::function<void(const std::string&)> on_click) {
    auto folder = TRY(icon_folder());
    std::unique_ptr<TrayIndicator> tray(new TrayIndicator);
    tray->on_click_ = std::move(on_click);
    tray->menu_ = gtk_menu_new();
    g_object_ref_sink(tray->menu_);
    for (const auto& item : items) {
        if (item.separator_before) gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), gtk_separator_menu_item_new());
        GtkWidget* w = gtk_menu_item_new_with_label(item.label.c_str());
        if (!item.accelerator.empty()) {
            guint key;
            GdkModifierType mods;
            std::string accel = item.accelerator;
            if (auto plus = accel.rfind('+'); plus != std::string::npos)
                accel = "<" + accel.substr(0, plus) + ">" + accel.substr(plus + 1);
            gtk_accelerator_parse(accel.c_str(), &key, &mods);
            if (key) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(w))), key, mods);
        }
        gtk_widget_set_sensitive(w, item.enabled);
        g_object_set_data_full(G_OBJECT(w), "harlum-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(on_activate), tray.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), w);
        tray->items_[item.id] = w;
    }
    gtk_widget_show_all(tray->menu_);
    // Without a status notifier host the library falls back to a GTK status icon, and that
    // fallback looks for the icon folder in the default icon theme's search path with a loop
    // that reads past the end of the list when the folder is not in it: put it there first.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), folder.c_str());
    tray->indicator_ = app_indicator_new_with_path("harlum", "harlum-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                   folder.c_str());
    if (!tray->indicator_) return fail("the menu-bar item could not be created");
    app_indicator_set_title(tray->indicator_, "Harlum");
    app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

TrayIndicator::~TrayIndicator() {
    if (indicator_) {
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator_);
    }
    if (menu_) g_object_unref(menu_);
}

void TrayIndicator::on_activate(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<TrayIndicator*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "harlum-id"));
    if (id && tray->on_click_) tray->on_click_(id);
}

void TrayIndicator::set_text(std::string_view id, const std::string& text) {
    if (auto it = items_.find(id); it != items_.end()) gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), text.c_str());
}

void TrayIndicator::set_enabled(std::string_view id, bool enabled) {
    if (auto it = items_.find(id); it != items_.end()) gtk_widget_set_sensitive(it->second, enabled);
}

}  // namespace harlum
