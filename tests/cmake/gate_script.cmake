# The gate, drag and stop script run through the headless runner on the built pack; the
# state dumps it writes along the way are checked against what the script must leave.
if(TARGET orvane)
  add_test(NAME gate_drag_stop_script
           COMMAND ${CMAKE_COMMAND} -DORVANE=$<TARGET_FILE:orvane>
                   -DSCRIPT=${CMAKE_SOURCE_DIR}/tests/scripts/gate_drag_stop.txt
                   -DWORK=${CMAKE_CURRENT_BINARY_DIR}/gate_drag_stop
                   -P ${CMAKE_SOURCE_DIR}/tests/cmake/gate_script/check.cmake)
  # Its session is kept in the build, never in the user's own state folder.
  set_tests_properties(gate_drag_stop_script PROPERTIES
                       ENVIRONMENT "XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-state")
endif()
