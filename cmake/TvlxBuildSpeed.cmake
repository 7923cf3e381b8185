# Build time: precompiled headers for the heavy shared headers (GoogleTest,
# Qt WebEngine/Widgets, Boost.Asio). CMAKE_DISABLE_PRECOMPILE_HEADERS=ON
# builds without them.
#
# Test programs compile as unity builds (TVLX_UNITY_TESTS=OFF compiles each
# source alone, which shows a test file that misses an include of its own).
#
# GCC uses a precompiled header only when the compiling target has every
# macro the header was made with and the same -fpie/-fpic setting, so the
# test programs share one header per kind of program (plain or Qt), each
# made by a host target that carries no macro of its own beyond those every
# user has.

option(TVLX_UNITY_TESTS "Compile each test program's sources in batches" ON)

set(_tvlx_std_headers <algorithm> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream> <functional>
  <map> <memory> <mutex> <optional> <sstream> <string> <thread> <vector>)

# The targets of `dir` and of every folder below it.
function(_tvlx_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _tvlx_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether `target` gets the usage requirements of `wanted` (one of a list):
# links it, or links a library of the project that passes it on.
function(_tvlx_links target wanted out)
  set(todo ${target})
  set(seen "")
  set(found FALSE)
  while(todo AND NOT found)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    # The target's own links, then what its libraries pass on.
    if(t STREQUAL target)
      get_target_property(libs ${t} LINK_LIBRARIES)
    else()
      get_target_property(libs ${t} INTERFACE_LINK_LIBRARIES)
    endif()
    if(NOT libs)
      set(libs "")
    endif()
    foreach(lib ${libs})
      string(REGEX REPLACE "^\\$<LINK_LIBRARY:[A-Z_]+,(.*)>$" "\\1" lib "${lib}")
      if(lib IN_LIST wanted)
        set(found TRUE)
        break()
      endif()
      if(TARGET ${lib} AND NOT lib MATCHES "::")
        list(APPEND todo ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A host target whose only job is to make the precompiled header of the
# headers given after the arguments, for programs (-fpie) or for libraries
# and Qt programs (-fpic); `links` are the libraries whose macros every user
# has too, `includes` more header folders.
function(_tvlx_pch_host name pie links includes)
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Makes the precompiled header of ${name}.\n")
  add_library(${name} OBJECT ${src})
  target_link_libraries(${name} PRIVATE ${links})
  target_include_directories(${name} SYSTEM PRIVATE ${includes})
  if(pie)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE -fPIE)
  endif()
  target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

# Every C++ test program and test library below `dir` that uses GoogleTest
# reuses one of two precompiled headers: GoogleTest with the standard
# library, or that with Qt Widgets and WebEngine for the agent's programs.
function(tvlx_precompile_tests dir)
  set(gtest_targets GTest::gtest GTest::gtest_main GTest::gmock GTest::gmock_main)
  set(qt_targets Qt6::Core Qt6::Gui Qt6::Widgets Qt6::WebEngineCore Qt6::WebEngineWidgets)
  set(qt_includes "")
  foreach(qt ${qt_targets})
    get_target_property(dirs ${qt} INTERFACE_INCLUDE_DIRECTORIES)
    list(APPEND qt_includes ${dirs})
  endforeach()
  list(REMOVE_DUPLICATES qt_includes)
  set(qt_headers <QApplication> <QCoreApplication> <QJsonArray> <QJsonDocument> <QJsonObject> <QString>
    <QTimer> <QWidget> <QWebEnginePage> <QWebEngineView>)

  set(asio_headers <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp>
    <boost/asio/steady_timer.hpp>)
  _tvlx_pch_host(tvlx_pch_gtest_program ON GTest::gtest "" <gtest/gtest.h> ${_tvlx_std_headers} ${asio_headers})
  _tvlx_pch_host(tvlx_pch_gtest_library OFF GTest::gtest "" <gtest/gtest.h> ${_tvlx_std_headers})
  # Qt's core alone gives its macros; the other modules only their headers.
  _tvlx_pch_host(tvlx_pch_qt_test OFF "GTest::gtest;Qt6::Core" "${qt_includes}"
    <gtest/gtest.h> ${_tvlx_std_headers} ${qt_headers})

  _tvlx_targets_below(${dir} targets)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$" OR t MATCHES "^tvlx_pch_")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    set(c_sources ${sources})
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(FILTER c_sources INCLUDE REGEX "\\.c$")
    if(NOT sources)
      continue()
    endif()
    _tvlx_links(${t} "${gtest_targets}" uses_gtest)
    if(NOT uses_gtest)
      continue()
    endif()
    # The headers are C++ (the version stamps are C).
    if(c_sources)
      set_source_files_properties(${c_sources} TARGET_DIRECTORY ${t} PROPERTIES SKIP_PRECOMPILE_HEADERS ON
        SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    # A test program's sources compile in batches of eight: they share the
    # same templates (GoogleTest, Boost.Asio, the fixtures), each made once
    # per batch. Libraries stay one object per source, so that a program
    # links only the objects it uses.
    if(TVLX_UNITY_TESTS AND type STREQUAL "EXECUTABLE")
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    endif()
    _tvlx_links(${t} "${qt_targets}" uses_qt)
    if(uses_qt)
      target_precompile_headers(${t} REUSE_FROM tvlx_pch_qt_test)
    elseif(type STREQUAL "EXECUTABLE")
      target_precompile_headers(${t} REUSE_FROM tvlx_pch_gtest_program)
    else()
      target_precompile_headers(${t} REUSE_FROM tvlx_pch_gtest_library)
    endif()
  endforeach()
endfunction()

# The product libraries with many sources each make their own.
function(tvlx_precompile_libraries)
  foreach(lib tvlx_platform tvlx_host_core)
    if(TARGET ${lib})
      target_precompile_headers(${lib} PRIVATE ${_tvlx_std_headers})
    endif()
  endforeach()
  if(TARGET tvlx_server_core_impl)
    target_precompile_headers(tvlx_server_core_impl PRIVATE ${_tvlx_std_headers}
      <boost/asio/io_context.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
      <boost/thread/mutex.hpp> <boost/thread/thread.hpp>)
  endif()
  if(TARGET tvlx_agent_ui)
    target_precompile_headers(tvlx_agent_ui PRIVATE ${_tvlx_std_headers}
      <QApplication> <QJsonArray> <QJsonDocument> <QJsonObject> <QString> <QTimer> <QWidget>
      <QWebEnginePage> <QWebEngineView>)
  endif()
endfunction()
