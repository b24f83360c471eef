# Install rules and the two Debian packages, every name from the brand file. An install is a
# release build. The player's part ("player"): the shell in bin/ and libexec/<folder>/, the
# served web content and the configuration apart under share/<folder>/, the desktop entry,
# AppStream metadata and icons under the application id, and the package's copyright and
# changelog. The developer's part ("devtools"): the development server, the packer and the
# server's sample content under share/<folder>/devserver-content.
if(TOBBLE_UNIT_ONLY)
  return()
endif()
include(GNUInstallDirs)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_subdirectory(${CMAKE_SOURCE_DIR}/content/desktop ${CMAKE_BINARY_DIR}/content/desktop)

set(TOBBLE_INSTALL_DATA ${CMAKE_INSTALL_DATADIR}/${TOBBLE_FOLDER})
install(TARGETS tobble RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT player)
install(TARGETS tobble-shell RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/${TOBBLE_FOLDER}
        COMPONENT player)
install(DIRECTORY ${CMAKE_BINARY_DIR}/packaged/ DESTINATION ${TOBBLE_INSTALL_DATA}/packaged
        COMPONENT player
        PATTERN "*.svg" EXCLUDE PATTERN "settings.json" EXCLUDE PATTERN "scenes" EXCLUDE)
install(FILES ${TOBBLE_RELEASE_CONFIG_DIR}/settings.json DESTINATION ${TOBBLE_INSTALL_DATA}/config
        COMPONENT player)
foreach(file IN LISTS TOBBLE_RELEASE_CONFIG_FILES)
  if(file MATCHES "/scenes/")
    install(FILES ${file} DESTINATION ${TOBBLE_INSTALL_DATA}/config/scenes COMPONENT player)
  endif()
endforeach()
install(FILES ${TOBBLE_DESKTOP_DIR}/${TOBBLE_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT player)
install(FILES ${TOBBLE_DESKTOP_DIR}/${TOBBLE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT player)
foreach(icon IN LISTS TOBBLE_ICON_FILES)
  file(RELATIVE_PATH relative ${TOBBLE_ICON_DIR} ${icon})
  get_filename_component(relative_dir ${relative} DIRECTORY)
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/${relative_dir}
          COMPONENT player)
endforeach()
install(FILES ${TOBBLE_DOC_DIR}/${TOBBLE_PACKAGE}/copyright
              ${TOBBLE_DOC_DIR}/${TOBBLE_PACKAGE}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TOBBLE_PACKAGE} COMPONENT player)
install(FILES ${TOBBLE_MAN_PLAYER} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${TOBBLE_PLAYER_MAN_SECTION}
        COMPONENT player)
# Debian files games under /usr/games; the program stays in bin/ so that one layout serves
# every prefix (the shell finds share/<folder> beside it), and the package says so to lintian.
configure_file(${CMAKE_SOURCE_DIR}/content/desktop/lintian-overrides.in
               ${CMAKE_BINARY_DIR}/lintian/${TOBBLE_PACKAGE} @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/lintian/${TOBBLE_PACKAGE}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT player)

install(TARGETS tobble-devserver tobble-pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT devtools)
install(DIRECTORY ${CMAKE_BINARY_DIR}/devserver-content/
        DESTINATION ${TOBBLE_INSTALL_DATA}/devserver-content COMPONENT devtools)
install(FILES ${TOBBLE_MAN_DEVTOOLS} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT devtools)
install(FILES ${TOBBLE_DOC_DIR}/${TOBBLE_DEVTOOLS_PACKAGE}/copyright
              ${TOBBLE_DOC_DIR}/${TOBBLE_DEVTOOLS_PACKAGE}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TOBBLE_DEVTOOLS_PACKAGE} COMPONENT devtools)

# cpack -G DEB (scripts/package.sh): one package per part. The libraries' packages come from
# dpkg-shlibdeps; the rest of what the shell needs at run time is named here.
# The control file's Description: the summary, then the brand's paragraphs wrapped to Debian's
# line length (CPack indents every line).
function(brand_description var which)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${TOBBLE_BRAND_FILES} ${TOBBLE_BRAND} description ${which}
    OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
string(JSON package_section GET "${tobble_brand_json}" package section)
brand_description(player_description player)
brand_description(devtools_description devtools)

set(CPACK_PACKAGE_NAME ${TOBBLE_PACKAGE})
set(CPACK_PACKAGE_VENDOR "${TOBBLE_BRAND_DEVELOPER}")
set(CPACK_PACKAGE_CONTACT "${TOBBLE_BRAND_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL player devtools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION ${package_section})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${TOBBLE_BRAND_HOMEPAGE}")
set(CPACK_DEBIAN_PLAYER_PACKAGE_NAME ${TOBBLE_PACKAGE})
set(CPACK_DEBIAN_PLAYER_PACKAGE_DEPENDS "glib-networking, fonts-noto-core")
set(CPACK_DEBIAN_PLAYER_PACKAGE_RECOMMENDS "fonts-noto-cjk, gstreamer1.0-plugins-good")
set(CPACK_COMPONENT_PLAYER_DESCRIPTION "${player_description}")
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_NAME ${TOBBLE_DEVTOOLS_PACKAGE})
set(CPACK_DEBIAN_DEVTOOLS_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DEVTOOLS_DESCRIPTION "${devtools_description}")
include(CPack)
