# Installation layout and the Debian package.
#
#   cmake -S . -B build-pkg -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build-pkg --target package      # -> build-pkg/qalvex_<version>-<release>_<arch>.deb
#
# scripts/build-deb.sh does exactly that, with Debian's hardening flags and
# without the tests and benchmarks.
#
# The package holds the two programs (the interface is compiled into both),
# the desktop entry and icon, a manual page per program, the lab server's
# systemd unit and the maintainer scripts of data/debian/. Nothing under
# /var/lib is shipped: the service's data folder is made by postinst and left
# in place by every removal, purge included.

include(GNUInstallDirs)

set(QALVEX_DEB_RELEASE ${QALVEX_CHANGELOG_RELEASE} CACHE STRING "Debian revision of the package (the part after the dash)")

# --- what is installed -----------------------------------------------------
install(TARGETS qalvex-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET qalvex)
  install(TARGETS qalvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/data/qalvex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/data/qalvex.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# Manual pages and the Debian changelog go in compressed, as Debian's policy
# asks: gzip -9 without a name or time stamp, so the same input always gives
# the same bytes.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(QALVEX_PKG_DIR ${CMAKE_BINARY_DIR}/packaging)
set(QALVEX_MAN_PAGES qalvex-server)
if(TARGET qalvex)
  list(APPEND QALVEX_MAN_PAGES qalvex)
endif()
set(QALVEX_COMPRESSED)
foreach(page ${QALVEX_MAN_PAGES})
  set(out ${QALVEX_PKG_DIR}/${page}.1.gz)
  # The page with the version filled in (@PROJECT_VERSION@ in data/man).
  configure_file(${CMAKE_SOURCE_DIR}/data/man/${page}.1 ${QALVEX_PKG_DIR}/${page}.1 @ONLY)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QALVEX_PKG_DIR}
    COMMAND ${GZIP_EXECUTABLE} -9n -c ${QALVEX_PKG_DIR}/${page}.1 > ${out}
    DEPENDS ${QALVEX_PKG_DIR}/${page}.1
    COMMENT "Compressing the manual page ${page}(1)"
    VERBATIM)
  list(APPEND QALVEX_COMPRESSED ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
set(QALVEX_CHANGELOG_GZ ${QALVEX_PKG_DIR}/changelog.Debian.gz)
add_custom_command(
  OUTPUT ${QALVEX_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QALVEX_PKG_DIR}
  COMMAND ${GZIP_EXECUTABLE} -9n -c ${CMAKE_SOURCE_DIR}/data/debian/changelog > ${QALVEX_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/data/debian/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
list(APPEND QALVEX_COMPRESSED ${QALVEX_CHANGELOG_GZ})
add_custom_target(qalvex_packaging_files ALL DEPENDS ${QALVEX_COMPRESSED})

install(FILES ${QALVEX_CHANGELOG_GZ} ${CMAKE_SOURCE_DIR}/data/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/data/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME qalvex)
# Debian 12 keeps systemd's units under /lib, outside the prefix.
install(FILES ${CMAKE_SOURCE_DIR}/data/qalvex-server.service DESTINATION /lib/systemd/system)

# --- the package -----------------------------------------------------------
# The package's version and the top entry of data/debian/changelog must agree.
file(STRINGS ${CMAKE_SOURCE_DIR}/data/debian/changelog QALVEX_CHANGELOG_TOP LIMIT_COUNT 1)
set(QALVEX_DEB_VERSION "${PROJECT_VERSION}-${QALVEX_DEB_RELEASE}")
if(NOT QALVEX_CHANGELOG_TOP MATCHES "^qalvex \\(${QALVEX_DEB_VERSION}\\) ")
  message(FATAL_ERROR "data/debian/changelog begins with '${QALVEX_CHANGELOG_TOP}', "
                      "but the package is ${QALVEX_DEB_VERSION}: add a changelog entry")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qalvex)
set(CPACK_PACKAGE_VENDOR "The Qalvex developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stock keeping for medical analysis laboratories")
set(CPACK_PACKAGE_CONTACT "Seed 007e8cfe maintainers <maintainers@users.noreply.c-seed-007e8cfe.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QALVEX_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the programs link (SQLite, OpenSSL's libcrypto, Brotli,
# GTK, WebKitGTK, the C++ runtime) become Depends through dpkg-shlibdeps;
# adduser is for postinst's system user.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
# CPack puts the summary above this text as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Qalvex keeps the stock of reagents, kits and consumables of a medical
analysis laboratory: batches with lot numbers and expiry dates, issuing
first-expiring-first, a movement log, stocktakes, alerts and printed
documents, with an Arabic right-to-left interface.
.
The package holds the desktop program qalvex (GTK and WebKitGTK) and the
browser-mode server qalvex-server, both with the interface built in, and a
systemd unit that runs the server for the laboratory's network as the
system user qalvex on /var/lib/qalvex. The unit is installed disabled.
Removing or purging the package leaves every data folder in place.")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/data/debian/postinst
    ${CMAKE_SOURCE_DIR}/data/debian/prerm
    ${CMAKE_SOURCE_DIR}/data/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
