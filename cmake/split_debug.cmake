# ravelink_split_debug(target): in a Release build, compiles `target` with
# debug information, then strips the linked file and keeps the debug
# information in <file>.debug beside it (linked by .gnu_debuglink). The
# .debug file is installed only with `cmake --install ... --component debug`:
# on Windows beside the DLL; elsewhere as lib/debug/.build-id/xx/yyyy.debug
# (the file's build ID), where gdb looks for it when the prefix is /usr
# (another prefix: gdb -iex 'set debug-file-directory <prefix>/lib/debug').
# Called where the target is defined (a POST_BUILD step must be).

# The folder of this file, for the install step's script beside it.
set(RAVELINK_SPLIT_DEBUG_DIR ${CMAKE_CURRENT_LIST_DIR})
option(RAVELINK_SPLIT_DEBUG "Release: strip the shipped binaries, debug information in <file>.debug" ON)

function(ravelink_split_debug target)
  if(NOT (RAVELINK_SPLIT_DEBUG AND CMAKE_BUILD_TYPE STREQUAL "Release" AND CMAKE_OBJCOPY))
    return()
  endif()
  target_compile_options(${target} PRIVATE -g)
  add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}>
              $<TARGET_FILE:${target}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-debug --strip-unneeded
              --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
      COMMENT "Splitting the debug information off $<TARGET_FILE_NAME:${target}>")
  if(WIN32)
    install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT debug EXCLUDE_FROM_ALL)
    return()
  endif()
  # The build ID names the installed file, so the linker must write one.
  target_link_options(${target} PRIVATE -Wl,--build-id)
  if(NOT CMAKE_READELF)
    message(FATAL_ERROR "readelf (binutils) is needed to install the debug information by build ID")
  endif()
  install(CODE "
    set(ravelink_binary \"$<TARGET_FILE:${target}>\")
    set(ravelink_readelf \"${CMAKE_READELF}\")
    include(\"${RAVELINK_SPLIT_DEBUG_DIR}/install_debug_by_build_id.cmake\")"
    COMPONENT debug EXCLUDE_FROM_ALL)
endfunction()
