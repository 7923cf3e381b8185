# Every deliverable carries its four-part version in a record of our own
# (section ".tvlx_version"), read back from the file by CVersion.
set(TVLX_VERSION_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_stamp.c.in)

function(tvlx_stamp_version target)
  set(TVLX_V_MAJOR ${PROJECT_VERSION_MAJOR})
  set(TVLX_V_MINOR ${PROJECT_VERSION_MINOR})
  set(TVLX_V_BUILD ${PROJECT_VERSION_PATCH})
  set(TVLX_V_REVISION ${PROJECT_VERSION_TWEAK})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_stamp.c)
  configure_file(${TVLX_VERSION_TEMPLATE} ${out} @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
