# Audio decoding and resampling (FFmpeg) and WAV files (libsndfile).
pkg_check_modules(HARLUM_MEDIA REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil sndfile)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_MEDIA)
