# The GoogleTest programs (included from tests/CMakeLists.txt when GoogleTest is found).

# The test heap, counting and with its failure hook, in place of engine/heap.cpp.
add_library(korvatune_alloc_testing STATIC support/alloc_testing.cpp)

add_library(korvatune_test_support STATIC support/module_fixtures.cpp)
target_link_libraries(korvatune_test_support PUBLIC GTest::gtest korvatune_module_factory korvatune_core)

# korvatune_test_program(NAME SOURCES file... [LIBRARIES library...]): one test program of the
# listed sources (relative to tests/); the libraries come first on its link line.
function(korvatune_test_program name)
  cmake_parse_arguments(PARSE_ARGV 1 program "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${program_SOURCES})
  target_link_libraries(${name} PRIVATE ${program_LIBRARIES} korvatune_test_support korvatune_module_factory
    korvatune_core korvatune_host korvatune_alloc_testing
    ${SNDFILE_LIBRARY} ${CMAKE_DL_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KORVATUNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KORVATUNE_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KORVATUNE_EMULATOR="${KORVATUNE_EMULATOR_COMMAND}" KORVATUNE_NM="${CMAKE_NM}"
    KORVATUNE_SNDFILE_CODECS=$<BOOL:${KORVATUNE_SNDFILE_CODECS}>)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

korvatune_test_program(engine_tests SOURCES
  engine/channel_update_test.cpp
  engine/costly_render_test.cpp
  engine/echo_test.cpp
  engine/effects_test.cpp
  engine/envelopes_test.cpp
  engine/linkage_test.cpp
  engine/loader_memory_test.cpp
  engine/loader_records_test.cpp
  engine/loader_test.cpp
  engine/mix_paths_test.cpp
  engine/mix_request_test.cpp
  engine/player_test.cpp
  engine/purefuncs_test.cpp
  engine/rows_test.cpp
  engine/song_length_test.cpp
  engine/tables_test.cpp)
korvatune_test_program(dsp_tests SOURCES
  engine/dsp/dsp_list_test.cpp
  engine/dsp/echo_test.cpp
  engine/dsp/fetchinstr_test.cpp
  engine/dsp/kernels_test.cpp
  engine/dsp/panoramizer_test.cpp
  engine/dsp/resampler_skip_test.cpp
  engine/dsp/resampler_test.cpp
  engine/dsp/sampled_instr_laps_test.cpp
  engine/dsp/sampled_instr_test.cpp)
korvatune_test_program(plugin_tests SOURCES
  plugin/exports_test.cpp
  plugin/host_services_test.cpp
  plugin/init_plugin_test.cpp
  plugin/module_file_test.cpp
  plugin/stream_test.cpp
  LIBRARIES korvatune_plugin_layer)
korvatune_test_program(tools_tests SOURCES
  tools/demo_test.cpp
  tools/example_module_test.cpp
  tools/module_writer_test.cpp)
korvatune_test_program(library_tests SOURCES
  library/bounds_test.cpp
  library/library_test.cpp
  library/mixing_test.cpp
  library/module_test.cpp
  library/player_test.cpp
  library/reader_test.cpp
  library/simd_test.cpp
  library/song_change_test.cpp
  LIBRARIES korvatune_library)
# The thread test links the shipped heap: the test heap's counters are shared on purpose.
add_executable(library_thread_tests library/threads/threads_test.cpp)
target_link_libraries(library_thread_tests PRIVATE korvatune_library korvatune_module_factory korvatune_core
  korvatune_heap GTest::gtest GTest::gtest_main)
gtest_discover_tests(library_thread_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# The command's tests, ovhost's and the player's: when the command is built.
if(TARGET korvatune)
  korvatune_test_program(host_tests SOURCES host/ovhost_test.cpp)
  # The command's tests; the player's own parts have a program of their own (below).
  korvatune_test_program(cli_tests SOURCES
    cli/batch_test.cpp
    cli/channels_test.cpp
    cli/formats_test.cpp
    cli/info_test.cpp
    cli/install_test.cpp
    cli/manual_test.cpp
    cli/output_safety_test.cpp
    cli/render_test.cpp
    cli/simd_test.cpp
    cli/text_test.cpp
    LIBRARIES korvatune_library korvatune_text)
  korvatune_test_program(common_tests SOURCES
    common/audio_output_test.cpp
    common/numbers_test.cpp
    LIBRARIES korvatune_common)

  # The player's tests: its parts on their own, and the built command driven through SDL's
  # disk and dummy drivers and tmux.
  get_property(sound_device GLOBAL PROPERTY KORVATUNE_SOUND_DEVICE)
  add_executable(play_tests
    cli/play/device_test.cpp
    cli/play/playlist_test.cpp
    cli/play/status_test.cpp
    cli/play/terminal_test.cpp
    cli/play/tmux_test.cpp)
  target_link_libraries(play_tests PRIVATE korvatune_play korvatune_shared korvatune_common
    korvatune_module_factory GTest::gtest GTest::gtest_main)
  target_compile_definitions(play_tests PRIVATE
    KORVATUNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KORVATUNE_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KORVATUNE_EMULATOR="${KORVATUNE_EMULATOR_COMMAND}"
    KORVATUNE_SOUND_DEVICE=${sound_device})
  gtest_discover_tests(play_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
else()
  korvatune_not_built(tests/host tests/cli tests/common)
endif()
