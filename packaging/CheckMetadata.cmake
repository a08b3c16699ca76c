# The package's metadata test (cmake -P, run by ctest as packaging.metadata):
# the AppStream entry passes `appstreamcli validate`, its newest release is the
# project's version and its home page the program's, and the newest Debian
# changelog entry is for the same version. A version bump that forgets one of
# them fails here rather than in a package that contradicts itself.
#
# Input: APPSTREAMCLI, METAINFO (paths), VERSION, HOMEPAGE, CHANGELOG_VERSION.

# --no-net: the home page is a placeholder nobody answers for, and the tests
# must not depend on the network.
execute_process(COMMAND ${APPSTREAMCLI} validate --no-net --explain ${METAINFO}
                RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate ${METAINFO} failed (${status}):\n${report}")
endif()

file(READ ${METAINFO} metainfo)
set(problems "")

# Releases are listed newest first.
string(REGEX MATCH "<release [^>]*version=\"([^\"]*)\"" found "${metainfo}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND problems "\n  newest AppStream release is '${CMAKE_MATCH_1}', the project's version is '${VERSION}'")
endif()

string(REGEX MATCH "<url type=\"homepage\">([^<]*)</url>" found "${metainfo}")
if(NOT CMAKE_MATCH_1 STREQUAL HOMEPAGE)
  string(APPEND problems "\n  AppStream home page is '${CMAKE_MATCH_1}', the program's is '${HOMEPAGE}'")
endif()

if(NOT CHANGELOG_VERSION STREQUAL VERSION)
  string(APPEND problems
         "\n  newest Debian changelog entry is for '${CHANGELOG_VERSION}', the project's version is '${VERSION}'")
endif()

if(problems)
  message(FATAL_ERROR "${METAINFO}: the package's metadata disagree:${problems}")
endif()
