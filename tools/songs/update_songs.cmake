# Copies the song images compiled from their text (FROM, the build tree's
# songs/) over the committed ones (TO, the source tree's songs/), and records
# their SHA-256 in TO/stand-ins.sha256, in the format of sha256sum: the
# stand-in test tells the committed stand-ins from images dropped in by it.
# Run by the target velmora-update-songs.
foreach(variable FROM TO)
  if(NOT IS_DIRECTORY "${${variable}}")
    message(FATAL_ERROR "update_songs.cmake: ${variable} is not a directory: '${${variable}}'")
  endif()
endforeach()

file(GLOB images RELATIVE "${FROM}" "${FROM}/*.bin")
list(SORT images)
if(NOT images)
  message(FATAL_ERROR "update_songs.cmake: no song images in ${FROM}")
endif()

set(record "")
foreach(image IN LISTS images)
  set(target "${TO}/${image}")
  # Never write through a link or over something that is not a file: an
  # original image linked into songs/ must not be overwritten.
  if(IS_SYMLINK "${target}" OR (EXISTS "${target}" AND IS_DIRECTORY "${target}"))
    message(FATAL_ERROR "${target} is not a regular file: not replaced")
  endif()
  configure_file("${FROM}/${image}" "${target}" COPYONLY)
  file(SHA256 "${target}" hash)
  string(APPEND record "${hash}  ${image}\n")
  message(STATUS "songs/${image}: ${hash}")
endforeach()

set(recordFile "${TO}/stand-ins.sha256")
set(previous "")
if(EXISTS "${recordFile}")
  file(READ "${recordFile}" previous)
endif()
if(NOT previous STREQUAL record)
  file(WRITE "${recordFile}" "${record}")
endif()
