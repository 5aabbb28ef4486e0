# Microphone capture (PulseAudio, also served by PipeWire) and global shortcuts (X11).
pkg_check_modules(HARLUM_SPEECH_DESKTOP REQUIRED IMPORTED_TARGET libpulse x11)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_SPEECH_DESKTOP)
