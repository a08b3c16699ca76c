# The Debian package, built by CPack (`make package`, the CMake target
# "package") from whatever `cmake --install` installs: a file that gets an
# install() rule anywhere in the project is in the package; binaries are
# stripped and manual pages compressed when it is made (DebianStaging.cmake),
# so a manual page needs only
#   install(FILES tonwick.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Included at the end of the top-level CMakeLists.txt. This file adds only
# what Debian asks of every package (copyright and changelog), lintian's
# overrides and the package's control fields; the package lands at
# build/tonwick_<version>_<arch>.deb.

set(TONWICK_PACKAGE_NAME tonwick)
set(TONWICK_MAINTAINER "The Tonwick project <maintainers@tonwick.example.org>")
set(TONWICK_METAINFO ${PROJECT_SOURCE_DIR}/data/org.example.tonwick.metainfo.xml)
set(TONWICK_DEBIAN_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/changelog)
set(TONWICK_PACKAGE_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${TONWICK_PACKAGE_NAME})

# The home page is read from the window's texts, where it is written once.
file(STRINGS ${PROJECT_SOURCE_DIR}/product/Texts.h homepage_line REGEX "HomePage = \"")
string(REGEX MATCH "HomePage = \"([^\"]+)\"" homepage_line "${homepage_line}")
set(TONWICK_HOMEPAGE ${CMAKE_MATCH_1})
if(NOT TONWICK_HOMEPAGE)
  message(FATAL_ERROR "product/Texts.h: no HomePage = \"...\" line for the package's Homepage field")
endif()

# The Debian revision comes from the newest changelog entry,
# "tonwick (<upstream>-<revision>) ..."; its upstream part is checked against
# the project's version by the metadata test below.
file(STRINGS ${TONWICK_DEBIAN_CHANGELOG} changelog_line LIMIT_COUNT 1)
string(REGEX MATCH "^${TONWICK_PACKAGE_NAME} \\(([^)]+)-([^-)]+)\\)" changelog_line "${changelog_line}")
set(TONWICK_CHANGELOG_UPSTREAM ${CMAKE_MATCH_1})
set(TONWICK_DEBIAN_REVISION ${CMAKE_MATCH_2})
if(NOT TONWICK_DEBIAN_REVISION)
  message(FATAL_ERROR "${TONWICK_DEBIAN_CHANGELOG}: the first line is not \"${TONWICK_PACKAGE_NAME} (<version>-<revision>) ...\"")
endif()

# Debian wants both files under usr/share/doc/<package>; the changelog is
# compressed when the package is staged (DebianStaging.cmake).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${TONWICK_PACKAGE_DOCDIR})
install(FILES ${TONWICK_DEBIAN_CHANGELOG} DESTINATION ${TONWICK_PACKAGE_DOCDIR} RENAME changelog.Debian)
# Tags that lintian raises against this package and that do not apply, each
# with its reason.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${TONWICK_PACKAGE_NAME})

# AppStream entry: valid by appstreamcli's rules, and telling the same
# version and home page as the program and the changelog.
find_program(APPSTREAMCLI appstreamcli)
if(APPSTREAMCLI)
  add_test(NAME packaging.metadata
           COMMAND ${CMAKE_COMMAND}
                   -DAPPSTREAMCLI=${APPSTREAMCLI}
                   -DMETAINFO=${TONWICK_METAINFO}
                   -DVERSION=${PROJECT_VERSION}
                   -DHOMEPAGE=${TONWICK_HOMEPAGE}
                   -DCHANGELOG_VERSION=${TONWICK_CHANGELOG_UPSTREAM}
                   -P ${CMAKE_CURRENT_LIST_DIR}/CheckMetadata.cmake)
  set_tests_properties(packaging.metadata PROPERTIES LABELS packaging)
else()
  message(STATUS "appstreamcli not found: the AppStream entry is not validated (scripts/install-deps installs it)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TONWICK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tonwick project")
set(CPACK_PACKAGE_CONTACT ${TONWICK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tone frequency meter for the recording input")
set(CPACK_PACKAGE_DESCRIPTION
"Tonwick listens to the computer's current recording input, typically the
line or microphone input, and shows the frequency of a steady tone in large
type. A text status board beside the read-out lists the two strongest
spectral components of every buffer of about three quarters of a second,
with their frequencies, amplitudes and shares of the total power.

The board also runs in a terminal, and a sound file (WAV, FLAC, Ogg, ...)
can take the place of the recording input.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripping and compression as Debian does them, on the staged files.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianStaging.cmake)
set(CPACK_TONWICK_STRIP ${CMAKE_STRIP})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TONWICK_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TONWICK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TONWICK_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
