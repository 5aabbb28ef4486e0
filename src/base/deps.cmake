# Unicode character classes and case mapping (core/text).
pkg_check_modules(HARLUM_ICU REQUIRED IMPORTED_TARGET icu-uc)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_ICU)
# Its C++ interface cannot be opened on first use: harlum-call links its archives instead.
list(APPEND HARLUM_LIB_STATIC HARLUM_ICU)
