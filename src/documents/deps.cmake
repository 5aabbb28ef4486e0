# libvips decodes and encodes the photo tools' pictures (the pixel work is our own code).
pkg_check_modules(HARLUM_VIPS REQUIRED IMPORTED_TARGET vips)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_VIPS)
list(APPEND HARLUM_LIB_LAZY HARLUM_VIPS)
# libzip opens Office packages from memory and writes DOCX; expat streams their XML parts.
pkg_check_modules(HARLUM_ZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(HARLUM_EXPAT REQUIRED IMPORTED_TARGET expat)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_ZIP PkgConfig::HARLUM_EXPAT)
list(APPEND HARLUM_LIB_LAZY HARLUM_ZIP HARLUM_EXPAT)
# zlib compresses the upscaler's PNG band by band as its rows are finished.
pkg_check_modules(HARLUM_ZLIB REQUIRED IMPORTED_TARGET zlib)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_ZLIB)
list(APPEND HARLUM_LIB_LAZY HARLUM_ZLIB)
