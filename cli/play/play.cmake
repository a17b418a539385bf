# korvatune play: the player's sources, on the public library alone. The sound device is SDL2,
# found with pkg-config or its CMake package; without it the command is built all the same
# and says that it has no sound-device support.
set(PLAY_DIR ${CMAKE_SOURCE_DIR}/cli/play)
set(PLAY_SOURCES ${PLAY_DIR}/play.cpp ${PLAY_DIR}/playlist.cpp ${PLAY_DIR}/status.cpp
  ${PLAY_DIR}/terminal.cpp)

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

add_library(korvatune_play STATIC ${PLAY_SOURCES})
target_link_libraries(korvatune_play PUBLIC korvatune_library korvatune_common)
# The tests ask whether there is a device to play into.
if(KORVATUNE_SDL2_TARGET)
  set_property(GLOBAL PROPERTY KORVATUNE_SOUND_DEVICE 1)
  target_sources(korvatune_play PRIVATE ${PLAY_DIR}/device_sdl.cpp)
  target_link_libraries(korvatune_play PRIVATE ${KORVATUNE_SDL2_TARGET})
else()
  message(STATUS "SDL2 not found: 'korvatune play' is built without sound-device support "
                 "(install libsdl2-dev)")
  set_property(GLOBAL PROPERTY KORVATUNE_SOUND_DEVICE 0)
  target_sources(korvatune_play PRIVATE ${PLAY_DIR}/device_none.cpp)
endif()
target_link_libraries(korvatune PRIVATE korvatune_play)
