# The helper's Office readers are compiled into this test program too, to test them directly.
if(NOT TARGET trellick_office_for_tests)
  pkg_check_modules(TRELLICK_OFFICE_TEST REQUIRED IMPORTED_TARGET libzip expat)
  add_library(trellick_office_for_tests STATIC ${CMAKE_SOURCE_DIR}/helper/office_markdown.cpp
    ${CMAKE_SOURCE_DIR}/helper/office_package.cpp)
  target_include_directories(trellick_office_for_tests PUBLIC ${CMAKE_SOURCE_DIR}/helper ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(trellick_office_for_tests PUBLIC PkgConfig::TRELLICK_OFFICE_TEST)
endif()
list(APPEND TEST_LINK trellick_office_for_tests)
