# Install rules and the Debian package. An install is a release build: the programs in bin/,
# the served web content and the configuration apart under share/tobble/, the development
# server's sample content beside them (for the demo), and the desktop entry, AppStream
# metadata and icons under the application id.
if(TOBBLE_UNIT_ONLY)
  return()
endif()
include(GNUInstallDirs)
add_subdirectory(${CMAKE_SOURCE_DIR}/content/desktop ${CMAKE_BINARY_DIR}/content/desktop)

install(TARGETS tobble tobble-devserver tobble-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tobble-shell RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tobble)
set(TOBBLE_INSTALL_DATA ${CMAKE_INSTALL_DATADIR}/tobble)
install(DIRECTORY ${CMAKE_BINARY_DIR}/packaged/ DESTINATION ${TOBBLE_INSTALL_DATA}/packaged
        PATTERN "*.svg" EXCLUDE PATTERN "settings.json" EXCLUDE PATTERN "scenes" EXCLUDE)
install(DIRECTORY ${TOBBLE_RELEASE_CONFIG_DIR}/ DESTINATION ${TOBBLE_INSTALL_DATA}/config)
install(DIRECTORY ${CMAKE_BINARY_DIR}/devserver-content/
        DESTINATION ${TOBBLE_INSTALL_DATA}/devserver-content)
install(FILES ${TOBBLE_DESKTOP_DIR}/${TOBBLE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${TOBBLE_DESKTOP_DIR}/${TOBBLE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${TOBBLE_ICON_DIR}/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# cpack -G DEB (scripts/package.sh): the libraries' packages come from dpkg-shlibdeps; the rest
# of what the shell needs at run time is named here.
set(CPACK_PACKAGE_NAME tobble)
set(CPACK_PACKAGE_VENDOR "Vennic")
set(CPACK_PACKAGE_CONTACT "Vennic <support@tobble.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Bubble game for children (desktop shell)")
set(CPACK_PACKAGE_DESCRIPTION
    "Tobble is a bubble game for young children: the web game runs in an embedded web view, \
with music, voices and a parents' corner. Includes the development server and the bundle packer.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "glib-networking, fonts-noto-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tobble.example/")
include(CPack)
