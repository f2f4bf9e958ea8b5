# The core never sees SDL: no file of a core folder may include an SDL header.
add_test(NAME core_has_no_sdl_include
         COMMAND sh -c "! grep -rnE '#[[:space:]]*include[[:space:]]*[<\"](SDL2?/)?SDL' app/*.h engine mixer keyboard generators outbound platform/*.h platform/*.cpp 2>/dev/null | grep -v 'app/main.cpp'"
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
