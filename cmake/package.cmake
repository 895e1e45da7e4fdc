# The Debian package, built by `cpack` in the build tree (scripts/package does all of it):
# ferrow_VERSION-REVISION_ARCH.deb with what `cmake --install` puts in place, plus the
# copyright file and the Debian changelog that every Debian package carries. Those two go
# in an install component of their own that a plain `cmake --install` leaves out.
set(FERROW_DEB_REVISION 1 CACHE STRING "Debian revision of the package")
set(FERROW_MAINTAINER "the ferrow authors <ferrow@example.org>" CACHE STRING
    "Maintainer named in the Debian package and its changelog")

configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/changelog.Debian.gz
  COMMAND ${FERROW_GZIP} -9n -c ${PROJECT_BINARY_DIR}/changelog.Debian > ${PROJECT_BINARY_DIR}/changelog.Debian.gz
  DEPENDS ${PROJECT_BINARY_DIR}/changelog.Debian
  VERBATIM)
add_custom_target(ferrow_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.Debian.gz)

install(FILES cmake/debian/copyright ${PROJECT_BINARY_DIR}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ferrow COMPONENT debian EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ferrow)
set(CPACK_PACKAGE_VENDOR "the ferrow authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# One package of both components: the files of `cmake --install` and the Debian ones.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME ferrow)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${FERROW_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${FERROW_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends is computed by dpkg-shlibdeps from the libraries the command links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Bash loads the shipped completion only through bash-completion.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Compressed output depends on the number of threads, so one thread on every machine.
set(CPACK_THREADS 1)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "show the newest messages of a mailbox over IMAP or POP3
ferrow logs in to one mail account over IMAP or POP3, with TLS from the
first byte, and prints the newest messages of its inbox: the date in the
local time zone, the sender, the subject and the body, as text blocks or
as one JSON array. The mailbox is opened read-only over IMAP, and nothing
is deleted over POP3.
.
Every option can be given as a command-line flag or as an environment
variable, so that the password need not appear on the command line.")

include(CPack)
