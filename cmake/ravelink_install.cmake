# What `cmake --install` puts where, and the Windows zip CPack makes of it
# (the Debian packages are built from debian/ with dpkg-buildpackage).
#
#   Linux:   bin/ravelink, bin/ravelink-handheld (RUNPATH $ORIGIN/../<devicedir>),
#            <libdir>/libravelink.so.<version> (SONAME libravelink.so.<major>,
#            RUNPATH $ORIGIN/ravelink<major>),
#            <devicedir> = <libdir>/ravelink<major>/: libh7720.so, libhhlink.so
#            (modules loaded by name at run time, unversioned),
#            include/ravelink.h, include/ravelink/ (the device libraries' C
#            interfaces), <libdir>/cmake/Ravelink/, <libdir>/pkgconfig/ravelink.pc,
#            man pages, bash completion, LICENSE, CHANGELOG.md.
#   Windows: bin/Ravelink.dll, H7720.dll, HhLink.dll; lib/Ravelink.def,
#            lib/libravelink.dll.a (MinGW), lib/Ravelink.lib (MSVC);
#            include/ravelink.h; docs/windows.md, LICENSE, CHANGELOG.md.
#
# In a Release build the shipped binaries are stripped after linking; their
# debug information is installed only with `--component debug`, on Linux as
# lib/debug/.build-id/xx/yyyy.debug where gdb looks it up
# (cmake/split_debug.cmake).
include(CMakePackageConfigHelpers)

# --- debug information split off (Release) ----------------------------------
# Each shipped target calls ravelink_split_debug (cmake/split_debug.cmake)
# where it is defined; the core's objects get debug information here.
if(RAVELINK_SPLIT_DEBUG AND CMAKE_BUILD_TYPE STREQUAL "Release")
  foreach(s ${RAVELINK_SUBSYSTEMS} common)
    if(TARGET ravelink_${s})
      target_compile_options(ravelink_${s} PRIVATE -g)
    endif()
  endforeach()
endif()

# --- the libraries, the header, the CMake package --------------------------
if(NOT WIN32)
  set_target_properties(ravelink PROPERTIES VERSION ${PROJECT_VERSION}
                        SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
target_include_directories(ravelink INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS ravelink EXPORT RavelinkTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(NOT WIN32)
  install(TARGETS ravelink LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_ONLY)
  # libravelink.so looks for the device libraries beside itself, then where
  # dlopen looks for it: its RUNPATH names the device library directory.
  file(RELATIVE_PATH ravelink_lib_to_devicedir /prefix/${CMAKE_INSTALL_LIBDIR}
       /prefix/${RAVELINK_INSTALL_DEVICEDIR})
  set_target_properties(ravelink PROPERTIES INSTALL_RPATH "$ORIGIN/${ravelink_lib_to_devicedir}")
endif()
install(TARGETS h7720 hhlink
        LIBRARY DESTINATION ${RAVELINK_INSTALL_DEVICEDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ravelink_c_interfaces EXPORT RavelinkTargets)
install(FILES include/ravelink.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/ravelink
        FILES_MATCHING PATTERN "*.h" PATTERN "ravelink.h" EXCLUDE)
install(EXPORT RavelinkTargets NAMESPACE Ravelink:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Ravelink)
install(FILES cmake/RavelinkConfig.cmake DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Ravelink)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/RavelinkConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/RavelinkConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Ravelink)

# pkg-config. Windows: relative to where the .pc file lands (the zip unpacks
# anywhere). Elsewhere: the absolute prefix given when installing (a
# `--prefix` given to `cmake --install` included), so that pkg-config drops
# the system's own directories (-I/usr/include) from a system install's flags.
if(WIN32)
  file(RELATIVE_PATH ravelink_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  string(REGEX REPLACE "/$" "" ravelink_pc_to_prefix "${ravelink_pc_to_prefix}")
  set(RAVELINK_PC_PREFIX "\${pcfiledir}/${ravelink_pc_to_prefix}")
  configure_file(cmake/ravelink.pc.in ${PROJECT_BINARY_DIR}/ravelink.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/ravelink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
else()
  install(CODE "
    set(RAVELINK_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/cmake/ravelink.pc.in\"
                   \"${PROJECT_BINARY_DIR}/pkgconfig-install/ravelink.pc\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\"
         TYPE FILE FILES \"${PROJECT_BINARY_DIR}/pkgconfig-install/ravelink.pc\")")
endif()

install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/ravelink)

if(WIN32)
  install(FILES src/frame/exports.def DESTINATION ${CMAKE_INSTALL_LIBDIR} RENAME Ravelink.def)
  if(RAVELINK_LLVM_DLLTOOL)
    install(FILES $<TARGET_FILE_DIR:ravelink>/Ravelink.lib DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endif()
  install(FILES docs/windows.md DESTINATION docs)
else()
  install(FILES docs/man/ravelink.1 docs/man/ravelink-handheld.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES tools/completion/ravelink tools/completion/ravelink-handheld
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
endif()

# --- packages ---------------------------------------------------------------
# The Windows zip. The Debian packages come from debian/ (dpkg-buildpackage).
if(WIN32)
  set(CPACK_PACKAGE_NAME ravelink)
  set(CPACK_PACKAGE_VENDOR "Ravelink developers")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "Meter-reading work between a billing host's dBase table and the handheld terminal")
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_STRIP_FILES OFF)  # already stripped (Release), debug files kept apart
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  include(CPack)
endif()
