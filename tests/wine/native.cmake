# Tests that run the Windows build under Wine, registered in the native test
# build. They use the win32 preset's build (./run test builds it first) and
# skip with a clear message when it is absent or Wine is not installed.
#
# One Wine prefix per test run: wine.prefix_setup makes it (wineboot -i),
# wine.prefix_cleanup stops its wineserver and removes it. The cases share
# C:\ (fixed work-file names), so they run one at a time.
set(RAVELINK_WIN32_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/win32 CACHE PATH
    "The win32 preset's build directory, whose bin/ the Wine tests run")
find_program(RAVELINK_PE_OBJDUMP NAMES i686-w64-mingw32-objdump objdump)

set(wine_suite ${RAVELINK_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/wine_suite.py
    --bin ${RAVELINK_WIN32_BUILD_DIR}/bin
    --prefix ${CMAKE_BINARY_DIR}/wine-prefix)
if(RAVELINK_PE_OBJDUMP)
  list(APPEND wine_suite --objdump ${RAVELINK_PE_OBJDUMP})
endif()
if(TARGET ravelink_tool)
  list(APPEND wine_suite --linux-tool $<TARGET_FILE:ravelink_tool>)
endif()

add_test(NAME wine.dll_tables COMMAND ${wine_suite} dll-tables)
set_tests_properties(wine.dll_tables PROPERTIES SKIP_RETURN_CODE 77)

add_test(NAME wine.prefix_setup COMMAND ${wine_suite} prefix-setup)
add_test(NAME wine.prefix_cleanup COMMAND ${wine_suite} prefix-cleanup)
set_tests_properties(wine.prefix_setup PROPERTIES
    FIXTURES_SETUP wine_prefix RESOURCE_LOCK wine_prefix SKIP_RETURN_CODE 77 TIMEOUT 400)
set_tests_properties(wine.prefix_cleanup PROPERTIES
    FIXTURES_CLEANUP wine_prefix RESOURCE_LOCK wine_prefix)

foreach(case platform exports calls download upload upload-serial lock odbc trace)
  string(REPLACE "-" "_" name ${case})
  add_test(NAME wine.${name} COMMAND ${wine_suite} ${case})
  set_tests_properties(wine.${name} PROPERTIES
      FIXTURES_REQUIRED wine_prefix RESOURCE_LOCK wine_prefix
      SKIP_RETURN_CODE 77 TIMEOUT 600)
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/dialogs.cmake)

# The win32 build installed and used by a C host built against the
# installed header and import libraries only (tests/wine/installed_host.c).
set(installed_host_suite ${RAVELINK_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/installed_host_suite.py
    --build ${RAVELINK_WIN32_BUILD_DIR} --prefix ${CMAKE_BINARY_DIR}/wine-prefix
    --cmake ${CMAKE_COMMAND} --version ${PROJECT_VERSION})
if(RAVELINK_PE_OBJDUMP)
  list(APPEND installed_host_suite --objdump ${RAVELINK_PE_OBJDUMP})
endif()
add_test(NAME wine.installed_host COMMAND ${installed_host_suite})
set_tests_properties(wine.installed_host PROPERTIES
    FIXTURES_REQUIRED wine_prefix RESOURCE_LOCK wine_prefix SKIP_RETURN_CODE 77 TIMEOUT 600)
