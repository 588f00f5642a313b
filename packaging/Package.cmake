# The Debian package, made by `cpack -G DEB` in a build folder (scripts/build-package.sh makes a
# release build and its package): launcher-zuna_<version>_<arch>.deb with
#   /opt/launcher-zuna/launcher-zuna                 the program; the store's account cannot write
#                                                    there, so it keeps its settings, logs and
#                                                    pending records in the account's folders;
#   /etc/xdg/autostart/Launch_Replication.desktop    its start with every session (a conffile,
#                                                    the entry the program itself looks for);
#   /usr/share/polkit-1/rules.d/60-launcher-zuna.rules  the members of the group launcher-zuna
#                                                    may start, stop and restart the product's
#                                                    services;
#   /usr/share/applications/launcher-zuna.desktop    its desktop entry;
#   /usr/share/icons/hicolor/32x32/apps/launcher-zuna.png;
#   /usr/share/doc/launcher-zuna/                    copyright and changelog;
# its maintainer scripts (the group launcher-zuna made at the installation, removed at the purge
# when empty), and its dependencies on Debian's packages: those of the libraries it links (found
# by dpkg-shlibdeps: Qt, PCRE2, cctz...), the Firebird driver of Qt SQL with the Firebird
# client, which it loads at run time, adduser for the group and polkitd for the rule.
set(ZUNA_PACKAGE_MAINTAINER "Orvix <launcher-zuna@example.org>" CACHE STRING
    "Maintainer field of the Debian package")

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(TARGETS launcher-zuna RUNTIME DESTINATION opt/launcher-zuna)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/launcher-zuna.desktop
        DESTINATION usr/share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/Launch_Replication.desktop
        DESTINATION etc/xdg/autostart)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/60-launcher-zuna.rules
        DESTINATION usr/share/polkit-1/rules.d)
install(FILES ${CMAKE_SOURCE_DIR}/src/resources/icons/tray-network-server.png
        DESTINATION usr/share/icons/hicolor/32x32/apps RENAME launcher-zuna.png)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
        DESTINATION usr/share/lintian/overrides RENAME launcher-zuna)

# The changelog of a native package, compressed as Debian wants it: gzip -9, no name or time
# stamp inside, so that the same sources give the same package.
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog
               @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the package's changelog")
add_custom_target(zuna_package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION usr/share/doc/launcher-zuna)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME launcher-zuna)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Orvix)
set(CPACK_PACKAGE_CONTACT ${ZUNA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "supervisor of a store server of the Vostrel product")
# The long description, without the summary: CPack puts the summary first and indents each
# line itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Launcher ZUNA runs in the store server's session behind a tray icon. It shows
the state of the server as a board of coloured tiles, watches the product's
services and programs, the disks, the store's Firebird database and the
replication engine's log, runs the nightly maintenance tools, and reports its
events to the central log servers.

It runs under the store's ordinary account, which keeps its settings in
~/.config/launcher-zuna and its log files and pending records in
~/.local/state/launcher-zuna. Members of the group launcher-zuna may start,
stop and restart the product's services (a polkit rule of the package).
With a metrics folder in its settings, it writes its board for
node_exporter's textfile collector.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-ibase, libfbclient2, adduser, polkitd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/postrm
    ${CMAKE_CURRENT_LIST_DIR}/conffiles)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "samba-common-bin")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus-node-exporter")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
