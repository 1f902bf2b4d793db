# FFmpeg is looked up beside the executable under "ffmpeg-" + the target triple.
# The build links the system's ffmpeg there, in a "binaries" folder beside each
# executable that runs conversion commands.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(PELMO_TARGET_TRIPLE "x86_64-unknown-linux-gnu")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(PELMO_TARGET_TRIPLE "aarch64-unknown-linux-gnu")
else()
  set(PELMO_TARGET_TRIPLE "${CMAKE_SYSTEM_PROCESSOR}-unknown-linux-gnu")
endif()
set(PELMO_FFMPEG_NAME "ffmpeg-${PELMO_TARGET_TRIPLE}")

find_program(PELMO_SYSTEM_FFMPEG ffmpeg)

# pelmo_place_ffmpeg(<target>): link the system ffmpeg into binaries/ beside <target>.
function(pelmo_place_ffmpeg target)
  if(NOT PELMO_SYSTEM_FFMPEG)
    message(WARNING "ffmpeg not found: ${target} will answer \"FFmpeg not found\"")
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>/binaries
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${PELMO_SYSTEM_FFMPEG}
            $<TARGET_FILE_DIR:${target}>/binaries/${PELMO_FFMPEG_NAME}
    VERBATIM)
endfunction()
