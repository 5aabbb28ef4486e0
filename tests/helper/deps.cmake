# The helper's frame is compiled into this test program too, to test the grammar directly.
if(NOT TARGET trellick_frame_for_tests)
  add_library(trellick_frame_for_tests STATIC ${CMAKE_SOURCE_DIR}/helper/frame.cpp)
  target_include_directories(trellick_frame_for_tests PUBLIC ${CMAKE_SOURCE_DIR}/helper ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(trellick_frame_for_tests PUBLIC nlohmann_json::nlohmann_json)
endif()
list(APPEND TEST_LINK trellick_frame_for_tests)
# So is the text recogniser's module (language names, the word split, the rules taken off a page, the order of its lines).
if(NOT TARGET trellick_ocr_for_tests)
  pkg_check_modules(TRELLICK_OCR_TEST REQUIRED IMPORTED_TARGET tesseract icu-uc)
  add_library(trellick_ocr_for_tests STATIC ${CMAKE_SOURCE_DIR}/helper/ocr_engine.cpp ${CMAKE_SOURCE_DIR}/helper/deskew.cpp
    ${CMAKE_SOURCE_DIR}/helper/word_spaces.cpp ${CMAKE_SOURCE_DIR}/helper/page_rules.cpp ${CMAKE_SOURCE_DIR}/helper/reading_order.cpp
    ${CMAKE_SOURCE_DIR}/helper/look_alikes.cpp ${CMAKE_SOURCE_DIR}/helper/repeated_phrases.cpp ${CMAKE_SOURCE_DIR}/helper/row_runs.cpp)
  target_include_directories(trellick_ocr_for_tests PUBLIC ${CMAKE_SOURCE_DIR}/helper ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(trellick_ocr_for_tests PUBLIC PkgConfig::TRELLICK_OCR_TEST ${CMAKE_DL_LIBS})
endif()
list(APPEND TEST_LINK trellick_ocr_for_tests)
