# The helper builds the core's UTF-8 rules from source; CMakeLists.txt adds the few other sources of
# src/base it shares (files, locale, scratch files, paths). It links no library of the core.
list(APPEND helper_srcs ${CMAKE_SOURCE_DIR}/src/base/utf8.cpp)
pkg_check_modules(TRELLICK_AV REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libswscale libavutil)
pkg_check_modules(TRELLICK_ESPEAK REQUIRED IMPORTED_TARGET espeak-ng)
pkg_check_modules(TRELLICK_PULSE REQUIRED IMPORTED_TARGET libpulse-simple libpulse)
# Debian's sphinxbase.pc names an include folder that does not exist, which an imported target
# refuses: take the libraries and the folders that hold the headers directly.
pkg_check_modules(TRELLICK_SPHINX REQUIRED pocketsphinx sphinxbase)
find_path(TRELLICK_SPHINXBASE_INCLUDE sphinxbase/cmd_ln.h PATH_SUFFIXES ${CMAKE_LIBRARY_ARCHITECTURE} REQUIRED)
list(APPEND TRELLICK_INCLUDE /usr/include/pocketsphinx ${TRELLICK_SPHINXBASE_INCLUDE} ${TRELLICK_SPHINXBASE_INCLUDE}/sphinxbase)
list(APPEND TRELLICK_LINK PkgConfig::TRELLICK_AV PkgConfig::TRELLICK_ESPEAK PkgConfig::TRELLICK_PULSE ${TRELLICK_SPHINX_LIBRARIES})
# The PDF toolbox: poppler (reading, drawing) on cairo, Pango for typesetting, qpdf for page
# surgery and writing, ICU for graphemes, libvips for pictures, Tesseract for text recognition.
pkg_check_modules(TRELLICK_PDF REQUIRED IMPORTED_TARGET poppler-glib cairo cairo-pdf pangocairo libqpdf icu-uc)
list(APPEND TRELLICK_LINK PkgConfig::TRELLICK_PDF ${CMAKE_DL_LIBS})
# libvips and Tesseract are opened at run time by the subcommands that need them
# (helper/pdf_pictures.cpp, helper/ocr_engine.cpp): only their headers here.
pkg_check_modules(TRELLICK_LAZY REQUIRED vips tesseract)
list(APPEND TRELLICK_INCLUDE ${TRELLICK_LAZY_INCLUDE_DIRS})
set_property(TARGET PkgConfig::TRELLICK_PDF APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS POINTERHOLDER_TRANSITION=4)
# pdf-words drives poppler's text output device itself (its part then loads poppler without the
# GLib binding's cairo, Pango and GIO): poppler's own headers for that file alone, as their names
# (Page.h, Object.h, Error.h) are too plain to put before every other file's.
pkg_check_modules(TRELLICK_POPPLER_CORE REQUIRED poppler)
# pdf-text reads a page's text with that device too, turned the way most of its letters run.
set_property(SOURCE ${CMAKE_SOURCE_DIR}/helper/pdf_words.cpp ${CMAKE_SOURCE_DIR}/helper/poppler_page_tree.cpp
  ${CMAKE_SOURCE_DIR}/helper/pdf_page_text.cpp ${CMAKE_SOURCE_DIR}/helper/page_ink.cpp APPEND PROPERTY INCLUDE_DIRECTORIES ${TRELLICK_POPPLER_CORE_INCLUDE_DIRS})
list(APPEND TRELLICK_LINK ${TRELLICK_POPPLER_CORE_LINK_LIBRARIES})
# Reminders and events: libical builds the items; libecal reaches the desktop's calendar service.
pkg_check_modules(TRELLICK_CAL REQUIRED IMPORTED_TARGET libical libecal-2.0)
# gmodule's --export-dynamic (pulled in by libecal's flags) would keep every function of every
# part alive and so every library linked; the helper loads no GModule plugins of its own.
set_property(TARGET PkgConfig::TRELLICK_CAL PROPERTY INTERFACE_LINK_OPTIONS "")
list(APPEND TRELLICK_LINK PkgConfig::TRELLICK_CAL)
# The screen recorder: x11grab and the PulseAudio input (libavdevice), amix (libavfilter), and
# the X display's monitors (XRandR).
pkg_check_modules(TRELLICK_SCREEN REQUIRED IMPORTED_TARGET libavdevice libavfilter x11 xrandr)
list(APPEND TRELLICK_LINK PkgConfig::TRELLICK_SCREEN)
# The capabilities report counts espeak-ng's voices without loading it (helper/voice_count.cpp):
# the folder the library falls back on is the one it was built with.
pkg_get_variable(TRELLICK_ESPEAK_LIBDIR espeak-ng libdir)
set_source_files_properties(${CMAKE_SOURCE_DIR}/helper/voice_count.cpp PROPERTIES
  COMPILE_DEFINITIONS "TRELLICK_ESPEAK_DATA=\"${TRELLICK_ESPEAK_LIBDIR}/espeak-ng-data\"")
# html-markdown reads web pages with gumbo and resolves their links with libcurl's address parser.
pkg_check_modules(TRELLICK_HTML REQUIRED IMPORTED_TARGET gumbo libcurl)
list(APPEND TRELLICK_LINK PkgConfig::TRELLICK_HTML)
# office-markdown opens Office packages with libzip and streams their XML parts through expat.
pkg_check_modules(TRELLICK_OFFICE REQUIRED IMPORTED_TARGET libzip expat)
list(APPEND TRELLICK_LINK PkgConfig::TRELLICK_OFFICE)
