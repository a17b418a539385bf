# korvatune play: the player's sources, on the public library alone. The sound device is SDL2,
# found with pkg-config or its CMake package; without it the command is built all the same
# and says that it has no sound-device support.
set(PLAY_SOURCES
  ${CMAKE_SOURCE_DIR}/cli/play.cpp
  ${CMAKE_SOURCE_DIR}/cli/play_playlist.cpp
  ${CMAKE_SOURCE_DIR}/cli/play_status.cpp
  ${CMAKE_SOURCE_DIR}/cli/play_terminal.cpp)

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

add_library(korvatune_play STATIC ${PLAY_SOURCES})
target_link_libraries(korvatune_play PUBLIC korvatune_shared korvatune_common)
# The tests ask whether there is a device to play into.
if(KORVATUNE_SDL2_TARGET)
  set_property(GLOBAL PROPERTY KORVATUNE_SOUND_DEVICE 1)
  korvatune_feature(SOUND_DEVICE ON "'korvatune play' plays into a sound device through SDL2")
  target_sources(korvatune_play PRIVATE ${CMAKE_SOURCE_DIR}/cli/play_device_sdl.cpp)
  korvatune_not_built(cli/play_device_none.cpp)
  target_link_libraries(korvatune_play PRIVATE ${KORVATUNE_SDL2_TARGET})
else()
  if(KORVATUNE_SDL2 STREQUAL "OFF")
    korvatune_feature(SOUND_DEVICE OFF "'korvatune play' without a sound device (KORVATUNE_SDL2 is OFF)")
  else()
    korvatune_feature(SOUND_DEVICE OFF "'korvatune play' without a sound device (SDL2 not found; install libsdl2-dev)")
  endif()
  set_property(GLOBAL PROPERTY KORVATUNE_SOUND_DEVICE 0)
  target_sources(korvatune_play PRIVATE ${CMAKE_SOURCE_DIR}/cli/play_device_none.cpp)
  korvatune_not_built(cli/play_device_sdl.cpp)
endif()
target_link_libraries(korvatune PRIVATE korvatune_play)
