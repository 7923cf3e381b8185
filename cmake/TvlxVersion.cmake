# Every deliverable carries its four-part version in a record of our own
# (section ".tvlx_version"), read back from the file by CVersion.
set(TVLX_VERSION_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_stamp.c.in)

# tvlx_stamp_version(target [VERSION a.b.c.d]): the project's version unless
# another is given (tests stamp one whose four parts all differ).
function(tvlx_stamp_version target)
  cmake_parse_arguments(ARG "" "VERSION" "" ${ARGN})
  if(ARG_VERSION)
    string(REPLACE "." ";" parts ${ARG_VERSION})
    list(GET parts 0 TVLX_V_MAJOR)
    list(GET parts 1 TVLX_V_MINOR)
    list(GET parts 2 TVLX_V_BUILD)
    list(GET parts 3 TVLX_V_REVISION)
  else()
    set(TVLX_V_MAJOR ${PROJECT_VERSION_MAJOR})
    set(TVLX_V_MINOR ${PROJECT_VERSION_MINOR})
    set(TVLX_V_BUILD ${PROJECT_VERSION_PATCH})
    set(TVLX_V_REVISION ${PROJECT_VERSION_TWEAK})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_stamp.c)
  configure_file(${TVLX_VERSION_TEMPLATE} ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
