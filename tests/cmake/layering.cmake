# The layers as the includes show them (tests/cmake/layering/check.cmake holds the rules): the
# core folders see only the platform interfaces and the layers below them
# (mixer/keyboard/generators/outbound -> engine -> platform -> base), base/ only itself,
# audio/ only base/ and the interfaces it implements, audio/ and screen/ never SDL,
# screen/ never engine/ or app/, and SDL only in its backend and the runners.
add_test(NAME layering
         COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR}
                 -P ${CMAKE_SOURCE_DIR}/tests/cmake/layering/check.cmake)
