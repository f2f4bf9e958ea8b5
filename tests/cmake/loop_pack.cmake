# The loop-pack test runs the generator itself to prove that it writes the same bytes on
# every run, so it needs the generator's path.
if(TARGET loop_pack_test AND TARGET loopgen)
  target_compile_definitions(loop_pack_test PRIVATE ORV_LOOPGEN="$<TARGET_FILE:loopgen>")
  add_dependencies(loop_pack_test loopgen)
endif()
