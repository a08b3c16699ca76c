# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of the Debian
# package, after `cmake --install` has put them there and before the package
# is made: what dh_strip and dh_compress do in a Debian source build, so that
# an install() rule is all a new file needs.
#   - every ELF file is stripped of its symbols and of the .comment and .note
#     sections the toolchain leaves;
#   - manual pages and the Debian changelog are compressed with gzip -9n
#     (highest level, no name or time stamp in the header).
#
# Input: CPACK_TEMPORARY_DIRECTORY (the staging root), CPACK_TONWICK_STRIP.

set(stage ${CPACK_TEMPORARY_DIRECTORY})
set(elf_magic "7f454c46")

function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command} failed (${status}): ${error}")
  endif()
endfunction()

file(GLOB_RECURSE staged LIST_DIRECTORIES false ${stage}/*)
foreach(file IN LISTS staged)
  if(IS_SYMLINK ${file})
    continue()
  endif()
  file(READ ${file} magic LIMIT 4 HEX)
  if(magic STREQUAL elf_magic)
    run_checked(${CPACK_TONWICK_STRIP} --remove-section=.comment --remove-section=.note ${file})
  elseif(file MATCHES "/usr/share/(man/|doc/[^/]+/changelog)" AND NOT file MATCHES "\\.(gz|xz|bz2)$")
    run_checked(gzip -9nf ${file})
  endif()
endforeach()
