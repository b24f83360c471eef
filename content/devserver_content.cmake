# The development server's content folder: what the game's content server holds. The site pages,
# and the installed web content as the shell would fetch it (the page files with the archive's
# files under app/, and the audio bundles), so emptied or missing files come back from here.
set(TOBBLE_DEVSERVER_CONTENT_DIR ${CMAKE_BINARY_DIR}/devserver-content CACHE INTERNAL "")
add_custom_target(tobble_devserver_content ALL
  # Made afresh, so nothing of an earlier brand or bundle set stays.
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${TOBBLE_DEVSERVER_CONTENT_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TOBBLE_DEVSERVER_CONTENT_DIR}/app
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${TOBBLE_SITE_DIR} ${TOBBLE_DEVSERVER_CONTENT_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${TOBBLE_PAGE_DIR} ${TOBBLE_DEVSERVER_CONTENT_DIR}/app
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${TOBBLE_WEB_DIR} ${TOBBLE_DEVSERVER_CONTENT_DIR}/app
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${TOBBLE_PACKAGED_DIR}/ab
          ${TOBBLE_DEVSERVER_CONTENT_DIR}/ab
  COMMENT "Assembling the development server's content folder")
add_dependencies(tobble_devserver_content tobble_content_files)
