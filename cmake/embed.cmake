# Embeds the files of web/ into the executable: a CMake script turns each file into a byte array of
# a generated source file, so the binary needs nothing beside it at run time.
# The page's script modules live in web/js; each is served under its path ("js/table.js").
file(GLOB VNL_WEB_MODULES RELATIVE ${PROJECT_SOURCE_DIR}/web CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/js/*.js)
list(SORT VNL_WEB_MODULES)
set(VNL_WEB_FILES index.html style.css app.js ${VNL_WEB_MODULES} i18n.json keywords.json)
set(VNL_WEB_CPP ${PROJECT_BINARY_DIR}/generated/web_files.cpp)
string(REPLACE ";" "," web_names "${VNL_WEB_FILES}")
set(web_paths "")
foreach(f ${VNL_WEB_FILES})
  list(APPEND web_paths ${PROJECT_SOURCE_DIR}/web/${f})
endforeach()
add_custom_command(
  OUTPUT ${VNL_WEB_CPP}
  COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${PROJECT_SOURCE_DIR}/web -DFILES=${web_names}
          -DOUT=${VNL_WEB_CPP} -P ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
  DEPENDS ${web_paths} ${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake
  COMMENT "Embedding web files"
  VERBATIM)
