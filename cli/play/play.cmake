# korvatune play: the player's sources, on the public library alone. The sound device is SDL2,
# found with pkg-config or its CMake package; the command is compiled against its header but
# does not link it: play loads it when it opens the device, so that info and render start
# without it. Without SDL2 the command is built all the same and says that it has no
# sound-device support.
set(PLAY_DIR ${CMAKE_SOURCE_DIR}/cli/play)
set(PLAY_SOURCES ${PLAY_DIR}/play.cpp ${PLAY_DIR}/playlist.cpp ${PLAY_DIR}/status.cpp
  ${PLAY_DIR}/terminal.cpp)

korvatune_face_option(KORVATUNE_SDL2 "Give 'korvatune play' its sound device through SDL2")
if(NOT KORVATUNE_SDL2 STREQUAL "OFF")
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(SDL2 QUIET IMPORTED_TARGET GLOBAL sdl2)
  endif()
  if(TARGET PkgConfig::SDL2)
    set(KORVATUNE_SDL2_TARGET PkgConfig::SDL2)
  else()
    find_package(SDL2 QUIET CONFIG)
    if(TARGET SDL2::SDL2)
      set_target_properties(SDL2::SDL2 PROPERTIES IMPORTED_GLOBAL TRUE)
      set(KORVATUNE_SDL2_TARGET SDL2::SDL2)
    endif()
  endif()
  if(NOT KORVATUNE_SDL2_TARGET)
    korvatune_face_missing(KORVATUNE_SDL2 "SDL2 (libsdl2-dev) not found")
  endif()
endif()

# The run-time name play loads SDL2 by: the SONAME of the library found.
set(KORVATUNE_SDL2_LIBRARY "" CACHE STRING
    "file name korvatune play loads SDL2 by (default: the SONAME of the SDL2 found)")
set(sdl2_runtime_name "${KORVATUNE_SDL2_LIBRARY}")
if(sdl2_runtime_name STREQUAL "" AND KORVATUNE_SDL2_TARGET)
  set(sdl2_runtime_name "libSDL2-2.0.so.0")
  foreach(file IN LISTS SDL2_LINK_LIBRARIES)
    if(file MATCHES "SDL2[^/]*$" AND EXISTS "${file}" AND CMAKE_OBJDUMP)
      execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${file} OUTPUT_VARIABLE dump ERROR_QUIET)
      if(dump MATCHES "SONAME +([^ \n]+)")
        set(sdl2_runtime_name "${CMAKE_MATCH_1}")
        break()
      endif()
    endif()
  endforeach()
endif()

add_library(korvatune_play STATIC ${PLAY_SOURCES})
target_link_libraries(korvatune_play PUBLIC korvatune_shared korvatune_common korvatune_text)
# The tests ask whether there is a device to play into.
if(KORVATUNE_SDL2_TARGET)
  set_property(GLOBAL PROPERTY KORVATUNE_SOUND_DEVICE 1)
  korvatune_feature(SOUND_DEVICE ON "'korvatune play' plays into a sound device through SDL2, loaded as ${sdl2_runtime_name}")
  target_sources(korvatune_play PRIVATE ${PLAY_DIR}/device_sdl.cpp ${PLAY_DIR}/sdl_library.cpp)
  korvatune_not_built(cli/play/device_none.cpp)
  target_include_directories(korvatune_play SYSTEM PRIVATE
    $<TARGET_PROPERTY:${KORVATUNE_SDL2_TARGET},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_options(korvatune_play PRIVATE
    $<TARGET_PROPERTY:${KORVATUNE_SDL2_TARGET},INTERFACE_COMPILE_OPTIONS>)
  target_compile_definitions(korvatune_play PRIVATE KORVATUNE_SDL2_LIBRARY="${sdl2_runtime_name}")
  target_link_libraries(korvatune_play PRIVATE ${CMAKE_DL_LIBS})
else()
  if(KORVATUNE_SDL2 STREQUAL "OFF")
    korvatune_feature(SOUND_DEVICE OFF "'korvatune play' without a sound device (KORVATUNE_SDL2 is OFF)")
  else()
    korvatune_feature(SOUND_DEVICE OFF "'korvatune play' without a sound device (SDL2 not found; install libsdl2-dev)")
  endif()
  set_property(GLOBAL PROPERTY KORVATUNE_SOUND_DEVICE 0)
  target_sources(korvatune_play PRIVATE ${PLAY_DIR}/device_none.cpp)
  korvatune_not_built(cli/play/device_sdl.cpp cli/play/sdl_library.cpp)
endif()
target_link_libraries(korvatune PRIVATE korvatune_play)
