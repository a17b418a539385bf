# Golden renders: the korvatune command renders modules to raw output whose SHA-256 must equal
# the checksums from an independent model of the engine (expected.tsv beside the modules), and
# the demo song its checksum from the x86-64 build. One test per case, named
# GoldenRender.<module>.<request>; a cross build renders them all under the emulator.
set(KORVATUNE_GOLDEN_DIR "${CMAKE_SOURCE_DIR}/../shared/golden" CACHE PATH
  "Folder of the golden renders (modules/ and expected.tsv)")
set(KORVATUNE_GOLDEN_MODULES "." CACHE STRING
  "Regular expression choosing the golden modules to render")

if(TARGET korvatune)
  # demo.kvt played once through: the song and its tail, 2415684 frames.
  set(golden_cases
    "${CMAKE_SOURCE_DIR}/examples/demo.kvt\t2415684\t4096\t6bc45074ee9e8b92bb03c7033587b8dc511f5ea22bbab8984afb297c73b4e90c")
  if(EXISTS "${KORVATUNE_GOLDEN_DIR}/expected.tsv")
    file(STRINGS "${KORVATUNE_GOLDEN_DIR}/expected.tsv" golden_lines REGEX "^[^#]")
    foreach(line IN LISTS golden_lines)
      string(REGEX MATCH "^[^\t]+" golden_module "${line}")
      if(golden_module MATCHES "${KORVATUNE_GOLDEN_MODULES}")
        list(APPEND golden_cases "${KORVATUNE_GOLDEN_DIR}/modules/${line}")
      endif()
    endforeach()
    korvatune_feature(GOLDEN_RENDERS ON "the golden renders of ${KORVATUNE_GOLDEN_DIR}")
  else()
    korvatune_feature(GOLDEN_RENDERS OFF
      "the golden renders (${KORVATUNE_GOLDEN_DIR}/expected.tsv not found; only the demo is checked; set KORVATUNE_GOLDEN_DIR)")
  endif()
  # The emulator's words travel to the script joined by '|'.
  string(REPLACE ";" "|" golden_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  foreach(golden_case IN LISTS golden_cases)
    string(REPLACE "\t" ";" fields "${golden_case}")
    list(GET fields 0 module_path)
    list(GET fields 1 frames)
    list(GET fields 2 request)
    list(GET fields 3 sha256)
    get_filename_component(module_name "${module_path}" NAME_WE)
    set(test_name "GoldenRender.${module_name}.${request}")
    add_test(NAME ${test_name} COMMAND ${CMAKE_COMMAND}
      "-DPROGRAM=$<TARGET_FILE:korvatune>" "-DEMULATOR=${golden_emulator}"
      "-DMODULE=${module_path}" "-DFRAMES=${frames}" "-DREQUEST=${request}" "-DSHA256=${sha256}"
      "-DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${test_name}.raw"
      -P "${CMAKE_CURRENT_SOURCE_DIR}/cli/golden_render.cmake")
    set_tests_properties(${test_name} PROPERTIES TIMEOUT 600)
  endforeach()
endif()
