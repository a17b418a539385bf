# One golden render: runs `korvatune render MODULE -o OUTPUT --frames FRAMES --request REQUEST`
# (through EMULATOR, words joined by '|', when given) and compares the SHA-256 of the raw
# output with SHA256. The output is removed when it matches and kept for a look when not.
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(
  COMMAND ${emulator} "${PROGRAM}" render "${MODULE}" -o "${OUTPUT}" --frames "${FRAMES}"
          --request "${REQUEST}" --quiet
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "${MODULE}: korvatune render failed (${status}): ${errors}")
endif()
file(SHA256 "${OUTPUT}" rendered)
if(NOT rendered STREQUAL SHA256)
  file(SIZE "${OUTPUT}" bytes)
  message(FATAL_ERROR "${MODULE} (frames ${FRAMES}, request ${REQUEST}): SHA-256 of the "
    "${bytes}-byte output is ${rendered}, expected ${SHA256}; the output is kept in ${OUTPUT}")
endif()
file(REMOVE "${OUTPUT}")
message(STATUS "${MODULE} (frames ${FRAMES}, request ${REQUEST}): ${rendered}")
