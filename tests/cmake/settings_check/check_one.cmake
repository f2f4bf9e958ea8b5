# Checks one value: ORV_TEST_VALUE with the character of code ORV_TEST_CODE (if given)
# spliced into its middle, under the name ORV_TEST_NAME.
include(${ORV_SOURCE_DIR}/cmake/settings_check.cmake)
set(value "${ORV_TEST_VALUE}")
if(DEFINED ORV_TEST_CODE)
  string(ASCII ${ORV_TEST_CODE} ch)
  set(value "com.vantro${ch}orvane")
endif()
orv_check_setting(${ORV_TEST_NAME} "${value}")
