# The helper's frame is compiled into this test program too, to test the grammar directly.
if(NOT TARGET trellick_frame_for_tests)
  add_library(trellick_frame_for_tests STATIC ${CMAKE_SOURCE_DIR}/helper/frame.cpp)
  target_include_directories(trellick_frame_for_tests PUBLIC ${CMAKE_SOURCE_DIR}/helper ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(trellick_frame_for_tests PUBLIC nlohmann_json::nlohmann_json)
endif()
list(APPEND TEST_LINK trellick_frame_for_tests)
