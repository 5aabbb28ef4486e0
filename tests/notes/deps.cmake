# The tag soups of html_markdown_test draw from the parser's own list of tag names.
pkg_check_modules(HARLUM_TEST_GUMBO REQUIRED IMPORTED_TARGET gumbo)
list(APPEND TEST_LINK PkgConfig::HARLUM_TEST_GUMBO)
