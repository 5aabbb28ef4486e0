# The desktop shell: GTK 3, WebKitGTK 4.1, Ayatana AppIndicator, libnotify, Brotli.
pkg_check_modules(HARLUM_SHELL REQUIRED IMPORTED_TARGET
  gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify x11 libbrotlidec)
pkg_check_modules(HARLUM_BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)

# The page build and the menu-bar icon, embedded as a Brotli asset table.
add_executable(embed_assets ${CMAKE_SOURCE_DIR}/tools/embed_assets.cpp)
target_link_libraries(embed_assets PRIVATE PkgConfig::HARLUM_BROTLI_ENC)
set(HARLUM_PAGE_DIR ${CMAKE_SOURCE_DIR}/frontend/dist)
file(GLOB_RECURSE HARLUM_PAGE_FILES CONFIGURE_DEPENDS ${HARLUM_PAGE_DIR}/*)
set(HARLUM_TRAY_ICON ${CMAKE_SOURCE_DIR}/data/icons/tray-icon.png)
set(HARLUM_ASSET_TABLE ${CMAKE_BINARY_DIR}/generated/asset_table.cpp)
add_custom_command(OUTPUT ${HARLUM_ASSET_TABLE}
  COMMAND embed_assets ${HARLUM_ASSET_TABLE} ${HARLUM_PAGE_DIR} tray-icon.png=${HARLUM_TRAY_ICON}
  DEPENDS embed_assets ${HARLUM_PAGE_FILES} ${HARLUM_TRAY_ICON}
  COMMENT "Embedding the page")

# What the shell decides without a display, also linked by tests/shell.
set(HARLUM_SHELL_LOGIC ${CMAKE_SOURCE_DIR}/src/shell/local_files.cpp ${CMAKE_SOURCE_DIR}/src/shell/assets.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/page_message.cpp ${CMAKE_SOURCE_DIR}/src/shell/page_ground.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/drawing.cpp)
add_library(harlum_shell_logic STATIC ${HARLUM_SHELL_LOGIC} ${HARLUM_ASSET_TABLE})
target_include_directories(harlum_shell_logic PUBLIC ${CMAKE_SOURCE_DIR}/src)
# Core symbols come from the whole-archive harlum_core of whatever links this.
target_link_libraries(harlum_shell_logic PUBLIC nlohmann_json::nlohmann_json fmt::fmt PkgConfig::HARLUM_SHELL)
list(REMOVE_ITEM HARLUM_APP_SOURCES ${HARLUM_SHELL_LOGIC} ${CMAKE_SOURCE_DIR}/src/shell/handover.cpp)
list(APPEND HARLUM_APP_LINK harlum_shell_logic PkgConfig::HARLUM_SHELL)

install(PROGRAMS ${CMAKE_BINARY_DIR}/harlum ${CMAKE_BINARY_DIR}/harlum-app ${CMAKE_BINARY_DIR}/trellick DESTINATION bin)
foreach(part IN LISTS TRELLICK_PARTS)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/trellick-${part} DESTINATION bin)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/data/harlum.desktop DESTINATION share/applications)
foreach(size 32 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/data/icons/${size}x${size}/harlum.png DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
