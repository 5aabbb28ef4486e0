// The store of our own: one iCalendar file per item, in the folder layout that other calendar
// programs read (a folder per collection, <uid>.ics in it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/files.hpp"
#include "calendar_store.hpp"

namespace trellick {
namespace fs = std::filesystem;

namespace {

// A relative XDG_DATA_HOME is ignored, as the XDG base directory specification asks, and HOME is
// used in its place.
std::optional<fs::path> data_home() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return fs::path(xdg);
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".local" / "share";
    return std::nullopt;
}

// Creates each missing folder of the path with mode 0700.
bool make_private_dirs(const fs::path& dir, std::string& error) {
    // Grows the path one part at a time, parents first. EEXIST is the normal answer for the parts
    // already there, whose modes stay as they are.
    fs::path at;
    for (const auto& part : dir) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
            error = at.string() + ": " + harlum::files::errno_text(errno);
            return false;
        }
    }
    return true;
}

// write may take only part of the data, so the loop goes on from done. On failure errno still
// holds the reason for the caller.
bool write_fully(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The item stays the caller's. The text goes to a temporary file, is flushed to disk and then
// renamed, so a half-written item does not appear under the .ics name.
SaveResult save_to_files(ItemKind kind, icalcomponent* item) {
    auto base = data_home();
    if (!base) return {std::nullopt, "no data folder: neither XDG_DATA_HOME nor HOME is set"};
    fs::path dir = *base / "Harlum" / "calendar" / (kind == ItemKind::Reminder ? "reminders" : "events");
    std::string error;
    if (!make_private_dirs(dir, error)) return {std::nullopt, error};

    std::string uid = icalcomponent_get_uid(item) ? icalcomponent_get_uid(item) : new_item_uid();
    icalcomponent* calendar = icalcomponent_vanew(ICAL_VCALENDAR_COMPONENT, icalproperty_new_version("2.0"),
                                                  icalproperty_new_prodid("-//Harlum//Harlum//EN"), nullptr);
    // A clone, because freeing the calendar frees its children, and save_calendar_item still frees
    // the item itself.
    icalcomponent_add_component(calendar, icalcomponent_new_clone(item));
    char* text = icalcomponent_as_ical_string_r(calendar);
    std::string body = text ? text : "";
    std::free(text);
    icalcomponent_free(calendar);

    fs::path final_path = dir / (uid + ".ics");
    // In the same folder as the final file, since rename cannot cross file systems.
    fs::path temp = dir / ("." + uid + ".tmp");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return {std::nullopt, harlum::files::errno_text(errno)};
    bool ok = write_fully(fd, body) && ::fsync(fd) == 0;
    // close may change errno, so the reason for a failed write or fsync is kept first.
    int saved_errno = errno;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), final_path.c_str()) != 0) {
        if (ok) saved_errno = errno;
        ::unlink(temp.c_str());
        return {std::nullopt, harlum::files::errno_text(saved_errno)};
    }
    return {uid, ""};
}

}  // namespace trellick
