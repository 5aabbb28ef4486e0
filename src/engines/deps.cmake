# The pack catalogue is embedded at build time: config/packs.json becomes a raw string literal
# in a generated header, rewritten only when the file changes.
set(HARLUM_CATALOGUE_JSON ${CMAKE_SOURCE_DIR}/config/packs.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${HARLUM_CATALOGUE_JSON})
file(READ ${HARLUM_CATALOGUE_JSON} HARLUM_CATALOGUE_TEXT)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/engines/catalogue_text.hpp
  CONTENT "#pragma once\n// Generated from config/packs.json; do not edit.\nnamespace harlum::generated {\ninline constexpr const char* kCatalogueText = R\"harlum_catalogue(@HARLUM_CATALOGUE_TEXT@)harlum_catalogue\";\n}\n"
  @ONLY)
list(APPEND HARLUM_LIB_INCLUDE ${CMAKE_BINARY_DIR}/generated ${HARLUM_ORT_INCLUDE})

pkg_check_modules(HARLUM_CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(HARLUM_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(HARLUM_CRYPTO REQUIRED IMPORTED_TARGET libcrypto)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_CURL PkgConfig::HARLUM_ARCHIVE PkgConfig::HARLUM_CRYPTO ${CMAKE_DL_LIBS})
list(APPEND HARLUM_LIB_LAZY HARLUM_CURL HARLUM_ARCHIVE HARLUM_CRYPTO)
