# libsndfile: its header and its library, found together in the same (target's) folders, so a
# cross build never compiles against the host's header. SNDFILE_LIBRARY names a target that
# carries both (a static libsndfile built without codecs also needs the maths library);
# SNDFILE_FOUND says whether there is one.
find_path(SNDFILE_INCLUDE_DIR sndfile.h)
find_library(SNDFILE_LIBRARY_FILE sndfile)
set(SNDFILE_LIBRARY "")
set(SNDFILE_FOUND FALSE)
if(SNDFILE_INCLUDE_DIR AND SNDFILE_LIBRARY_FILE)
  set(SNDFILE_FOUND TRUE)
  add_library(korvatune_sndfile INTERFACE)
  target_include_directories(korvatune_sndfile SYSTEM INTERFACE ${SNDFILE_INCLUDE_DIR})
  target_link_libraries(korvatune_sndfile INTERFACE ${SNDFILE_LIBRARY_FILE})
  if(SNDFILE_LIBRARY_FILE MATCHES "\\.a$")
    target_link_libraries(korvatune_sndfile INTERFACE m)
  endif()
  set(SNDFILE_LIBRARY korvatune_sndfile)
endif()
option(KORVATUNE_SNDFILE_CODECS "The libsndfile found has its FLAC, Ogg, Opus and MP3 codecs" ON)
