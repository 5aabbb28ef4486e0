# WAV files (libsndfile) and audio decoding and resampling (FFmpeg). FFmpeg is opened with dlopen
# on first use (media/audio_convert.cpp): only its headers are needed here.
pkg_check_modules(HARLUM_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(HARLUM_FFMPEG REQUIRED libavformat libavcodec libswresample libavutil)
list(APPEND HARLUM_LIB_INCLUDE ${HARLUM_FFMPEG_INCLUDE_DIRS})
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_SNDFILE ${CMAKE_DL_LIBS})
list(APPEND HARLUM_LIB_LAZY HARLUM_SNDFILE)
