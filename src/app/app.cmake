# The application: start-up, the adapter from the context to the framework,
# main() and the install rules. The shell library leaves the context builder
# to the link, so a test build can link the context's failing variant.
add_library(pelmo_app_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/webframe_description.cpp)
target_include_directories(pelmo_app_shell PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pelmo_app_shell PUBLIC webframe webframe_plugins pelmo_dispatch pelmo_context_data PkgConfig::GLIB)

add_executable(pelmotravine ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(pelmotravine PRIVATE pelmo_app_shell pelmo_context)
pelmo_place_ffmpeg(pelmotravine)

include(GNUInstallDirs)
# The executable lives in a folder of its own with FFmpeg in binaries/ beside
# it, where it looks for it; bin/ holds a link (the folder is found through
# the link's target).
set(PELMO_APP_DIR ${CMAKE_INSTALL_LIBEXECDIR}/pelmotravine)
install(TARGETS pelmotravine RUNTIME DESTINATION ${PELMO_APP_DIR})
install(CODE "
  set(app_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PELMO_APP_DIR}\")
  set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  if(EXISTS \"${PELMO_SYSTEM_FFMPEG}\")
    file(MAKE_DIRECTORY \"\${app_dir}/binaries\")
    file(CREATE_LINK \"${PELMO_SYSTEM_FFMPEG}\" \"\${app_dir}/binaries/${PELMO_FFMPEG_NAME}\" SYMBOLIC)
  endif()
  file(MAKE_DIRECTORY \"\${bin_dir}\")
  file(RELATIVE_PATH target \"\${bin_dir}\" \"\${app_dir}/pelmotravine\")
  file(CREATE_LINK \"\${target}\" \"\${bin_dir}/pelmotravine\" SYMBOLIC)
  message(STATUS \"Installing: \${bin_dir}/pelmotravine -> \${target}\")")
set(PELMO_DESKTOP_ENTRY ${CMAKE_CURRENT_BINARY_DIR}/com.quorvandelisty.pelmotravine.desktop)
file(WRITE ${PELMO_DESKTOP_ENTRY} "[Desktop Entry]
Type=Application
Name=Pelmotravine
Comment=Media Conversion Tool
Exec=pelmotravine
Icon=com.quorvandelisty.pelmotravine
Terminal=false
Categories=AudioVideo;Video;Graphics;
")
install(FILES ${PELMO_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 32 128)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME com.quorvandelisty.pelmotravine.png)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/icons/logo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME com.quorvandelisty.pelmotravine.svg)
install(FILES ${CMAKE_SOURCE_DIR}/icons/128x128@2x.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
        RENAME com.quorvandelisty.pelmotravine.png)
