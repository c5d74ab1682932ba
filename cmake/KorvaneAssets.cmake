# The front end's assets as a generated C++ table (tools/gen_asset_table.mjs).
find_program(KORVANE_NODE_FOR_ASSETS node REQUIRED)
find_program(KORVANE_NPM_FOR_ASSETS npm)
set(KORVANE_ASSET_GENERATOR ${CMAKE_SOURCE_DIR}/tools/gen_asset_table.mjs)

# korvane_asset_table(<out var> <folder> <function> DEPENDS ...): a table of an existing folder.
function(korvane_asset_table out_var folder function_name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${function_name}.cpp)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*)
  add_custom_command(OUTPUT ${output}
    COMMAND ${KORVANE_NODE_FOR_ASSETS} ${KORVANE_ASSET_GENERATOR} ${folder} ${output} ${function_name}
    DEPENDS ${KORVANE_ASSET_GENERATOR} ${files} ${ARG_DEPENDS}
    COMMENT "Embedding ${folder}" VERBATIM)
  # Generated data, compiled on its own rather than in a batch with the code.
  set_source_files_properties(${output} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()

# The front end built into this build folder (never into ui/dist, which other builds share),
# or an empty table when there is no front end or its packages are not installed.
function(korvane_ui_asset_table out_var)
  set(ui ${CMAKE_SOURCE_DIR}/ui)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_ui_assets.cpp)
  if(KORVANE_NPM_FOR_ASSETS AND EXISTS ${ui}/package.json AND EXISTS ${ui}/node_modules)
    set(dist ${CMAKE_BINARY_DIR}/ui-dist)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ui}/src/* ${ui}/public/*)
    add_custom_command(OUTPUT ${dist}.stamp
      COMMAND ${KORVANE_NPM_FOR_ASSETS} run build --silent -- --outDir ${dist} --emptyOutDir
      COMMAND ${CMAKE_COMMAND} -E touch ${dist}.stamp
      WORKING_DIRECTORY ${ui}
      DEPENDS ${sources} ${ui}/index.html ${ui}/package.json ${ui}/package-lock.json ${ui}/vite.config.ts
      COMMENT "Building the front end" VERBATIM)
    add_custom_command(OUTPUT ${output}
      COMMAND ${KORVANE_NODE_FOR_ASSETS} ${KORVANE_ASSET_GENERATOR} ${dist} ${output} embedded_ui_assets
      DEPENDS ${KORVANE_ASSET_GENERATOR} ${dist}.stamp
      COMMENT "Embedding the front end" VERBATIM)
  else()
    message(STATUS "No front end to embed (ui/package.json or ui/node_modules missing): empty asset table")
    add_custom_command(OUTPUT ${output}
      COMMAND ${KORVANE_NODE_FOR_ASSETS} ${KORVANE_ASSET_GENERATOR} - ${output} embedded_ui_assets
      DEPENDS ${KORVANE_ASSET_GENERATOR} VERBATIM)
  endif()
  # Generated data, compiled on its own rather than in a batch with the code.
  set_source_files_properties(${output} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
