# libvips decodes and encodes the photo tools' pictures (the pixel work is our own code).
pkg_check_modules(HARLUM_VIPS REQUIRED IMPORTED_TARGET vips)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_VIPS)
