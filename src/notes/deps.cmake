pkg_check_modules(HARLUM_GUMBO REQUIRED IMPORTED_TARGET gumbo)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_GUMBO)
# Its options are data, which the stubs cannot reach: harlum-call links its archive instead.
list(APPEND HARLUM_LIB_STATIC HARLUM_GUMBO)
# Front matter is YAML.
pkg_check_modules(HARLUM_YAML REQUIRED IMPORTED_TARGET yaml-0.1)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_YAML)
list(APPEND HARLUM_LIB_LAZY HARLUM_YAML)
