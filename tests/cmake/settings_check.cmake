# The configure-time check of the build settings: good values pass, and every kind of bad
# value stops the configure step with a message naming the setting.
add_test(NAME settings_check
         COMMAND ${CMAKE_COMMAND} -DORV_SOURCE_DIR=${CMAKE_SOURCE_DIR}
                 -P ${CMAKE_SOURCE_DIR}/tests/cmake/settings_check/run.cmake)
