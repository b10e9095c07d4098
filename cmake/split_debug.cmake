# ravelink_split_debug(target): in a Release build, compiles `target` with
# debug information, then strips the linked file and keeps the debug
# information in <file>.debug beside it (linked by .gnu_debuglink). The
# .debug file is installed only with `cmake --install ... --component debug`.
# Called where the target is defined (a POST_BUILD step must be).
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
    set(destination ${CMAKE_INSTALL_BINDIR})
  else()
    set(destination ${CMAKE_INSTALL_LIBDIR}/debug)
  endif()
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${destination}
          COMPONENT debug EXCLUDE_FROM_ALL)
endfunction()
