# Microphone capture (PulseAudio, also served by PipeWire), global shortcuts and synthetic key
# presses (X11 with XTest).
pkg_check_modules(HARLUM_PLATFORM REQUIRED IMPORTED_TARGET libpulse x11 xtst)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_PLATFORM)
list(APPEND HARLUM_LIB_LAZY HARLUM_PLATFORM)
