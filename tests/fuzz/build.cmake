# Script mode (cmake -P): configures and builds the fuzz project with clang.
# -DSRC=<repo> -DBIN=<build dir> -DCXX=<clang++> -DCC=<clang> -DGEN=<main build>/generated
#  [-DGENERATOR=<cmake generator>]
if(NOT GENERATOR)
  set(GENERATOR Ninja)
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SRC}/tests/fuzz -B ${BIN} -G ${GENERATOR}
          -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_C_COMPILER=${CC} -DCMAKE_BUILD_TYPE=RelWithDebInfo
          -DORV_SOURCE_DIR=${SRC} -DORV_GENERATED_DIR=${GEN}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz targets failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the fuzz targets failed")
endif()
