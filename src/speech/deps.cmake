pkg_check_modules(HARLUM_SPEECH REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil sndfile)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_SPEECH)
