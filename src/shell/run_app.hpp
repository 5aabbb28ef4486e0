#pragma once

namespace harlum {

// The program: start-up, the main window, set-up, the event loop; returns the exit status.
int run_app(int argc, char** argv);

}  // namespace harlum
