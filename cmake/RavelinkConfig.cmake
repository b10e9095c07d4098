# find_package(Ravelink): the imported target Ravelink::ravelink (the shared
# library, with the include directory of ravelink.h) and
# Ravelink::ravelink_c_interfaces (the device libraries' C interfaces).
include("${CMAKE_CURRENT_LIST_DIR}/RavelinkTargets.cmake")
