# libvips decodes and encodes the photo tools' pictures (the pixel work is our own code).
pkg_check_modules(HARLUM_VIPS REQUIRED IMPORTED_TARGET vips)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_VIPS)
list(APPEND HARLUM_LIB_LAZY HARLUM_VIPS)
# libzip writes DOCX (the helper reads Office files: helper/office_markdown.hpp).
pkg_check_modules(HARLUM_ZIP REQUIRED IMPORTED_TARGET libzip)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_ZIP)
list(APPEND HARLUM_LIB_LAZY HARLUM_ZIP)
# zlib compresses the upscaler's PNG band by band as its rows are finished.
pkg_check_modules(HARLUM_ZLIB REQUIRED IMPORTED_TARGET zlib)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_ZLIB)
list(APPEND HARLUM_LIB_LAZY HARLUM_ZLIB)
