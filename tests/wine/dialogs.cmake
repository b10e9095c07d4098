# The message boxes under Wine on a virtual display (tests/wine/dialog_test.py).
# The test has its own prefix and its own Xvfb, so it runs beside the other
# Wine tests. Its screenshots stay in the build tree.
add_test(NAME wine.dialogs COMMAND ${RAVELINK_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/dialog_test.py
    --bin ${RAVELINK_WIN32_BUILD_DIR}/bin
    --prefix ${CMAKE_BINARY_DIR}/wine-dialog-prefix
    --artefacts ${CMAKE_BINARY_DIR}/artefacts/wine-dialogs
    --linux-tool $<TARGET_FILE:ravelink_tool>)
set_tests_properties(wine.dialogs PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
