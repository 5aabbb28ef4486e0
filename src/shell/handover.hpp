#pragma once
// The first thing a start of the program does: when Harlum already runs in this desktop session,
// ask it to show its window and end. It needs the session bus only, so the start that hands over
// never loads the toolkit, the web engine or the application.
namespace harlum {

// The program's name on the session bus.
inline constexpr const char* kAppId = "app.harlum.desktop";

// True when a running Harlum took the request (its window is being shown); false when none runs
// or the bus cannot be reached, and this start goes on as the application.
bool hand_over_to_running_instance();

}  // namespace harlum
