# The headless runner's end-to-end test runs the orvane executable: build it first.
if(TARGET orvane AND TARGET runner_headless_test)
  add_dependencies(runner_headless_test orvane)
endif()
