# The optional faces and how they are reported. Each face's option takes AUTO (built when
# its dependency is found), ON (the configuration fails without it) or OFF; the summary at the
# end of the configuration lists what is built and what is not, and why.
include(FeatureSummary)
include(GNUInstallDirs)

# korvatune_face_option(VARIABLE DESCRIPTION): the AUTO/ON/OFF cache option, upper-cased.
function(korvatune_face_option variable description)
  set(${variable} AUTO CACHE STRING "${description} (AUTO, ON or OFF)")
  set_property(CACHE ${variable} PROPERTY STRINGS AUTO ON OFF)
  string(TOUPPER "${${variable}}" value)
  if(value MATCHES "^(1|YES|TRUE|Y)$")
    set(value ON)
  elseif(value MATCHES "^(0|NO|FALSE|N)$")
    set(value OFF)
  endif()
  if(NOT value MATCHES "^(AUTO|ON|OFF)$")
    message(FATAL_ERROR "${variable} is '${${variable}}'; it takes AUTO, ON or OFF")
  endif()
  set(${variable} ${value} PARENT_SCOPE)
endfunction()

# korvatune_face_missing(VARIABLE REASON): a face whose dependency is missing; fatal when ON.
function(korvatune_face_missing variable reason)
  if(${variable} STREQUAL "ON")
    message(FATAL_ERROR "${variable} is ON but ${reason}; scripts/install-deps installs it")
  endif()
endfunction()

# korvatune_feature(NAME ENABLED DESCRIPTION): one line of the summary.
function(korvatune_feature name enabled description)
  if(enabled)
    add_feature_info(${name} TRUE "${description}")
  else()
    add_feature_info(${name} FALSE "${description}")
  endif()
endfunction()

# korvatune_install_rpath(TARGET DESTINATION): a program or module installed in DESTINATION
# finds libkorvatune in the installed library folder through a path relative to its own place,
# unless that folder is one the dynamic loader searches anyway (a system prefix: no RPATH).
function(korvatune_install_rpath target destination)
  set(system_dirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
  if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST system_dirs)
    return()
  endif()
  cmake_path(ABSOLUTE_PATH destination BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" OUTPUT_VARIABLE from)
  file(RELATIVE_PATH to_libdir "${from}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  string(REGEX REPLACE "/$" "" to_libdir "${to_libdir}")
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libdir}")
endfunction()

# korvatune_skipped_test(NAME REASON): a ctest test that reports itself skipped, with the
# reason, standing for tests this build cannot run.
function(korvatune_skipped_test name reason)
  add_test(NAME ${name} COMMAND sh -c "echo \"skipped: $0\"; exit 77" "${reason}")
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
