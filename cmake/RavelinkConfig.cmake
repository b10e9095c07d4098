include("${CMAKE_CURRENT_LIST_DIR}/RavelinkTargets.cmake")
