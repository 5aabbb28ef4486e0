# Audio decoding (FFmpeg, libsndfile), microphone capture (PulseAudio, also served by PipeWire)
# and global shortcuts (X11).
pkg_check_modules(HARLUM_SPEECH REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil sndfile libpulse x11)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_SPEECH)
