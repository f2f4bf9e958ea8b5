# Runs tests/scripts/gate_drag_stop.txt headless for 8 s and checks its dumps.
# Inputs: ORVANE (the executable), SCRIPT, WORK (a scratch directory).
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${ORVANE} --headless --script ${SCRIPT} --seconds 8 --render out.wav
          --dump final.json
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE rc
  ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "orvane --headless exited with ${rc}: ${err}")
endif()

set(failures "")

# expect(<dump> <want> <json path...>): the value at the path equals `want`; numbers are
# compared as doubles.
function(expect dump want)
  file(READ ${WORK}/${dump} json)
  string(JSON got ERROR_VARIABLE jerr GET "${json}" ${ARGN})
  if(jerr)
    set(failures "${failures}\n${dump} ${ARGN}: ${jerr}" PARENT_SCOPE)
    return()
  endif()
  set(same FALSE)
  if(got STREQUAL want)
    set(same TRUE)
  elseif(want MATCHES "^-?[0-9.]+$" AND got MATCHES "^-?[0-9.eE+-]+$")
    # Compare as reals, parsed as doubles.
    if(NOT got LESS want AND NOT got GREATER want)
      set(same TRUE)
    endif()
  endif()
  if(NOT same)
    set(failures "${failures}\n${dump} ${ARGN}: got ${got}, want ${want}" PARENT_SCOPE)
  endif()
endfunction()

# The index of channel n in the dump's channel array.
function(channel_index n out)
  math(EXPR i "${n} - 1")
  set(${out} ${i} PARENT_SCOPE)
endfunction()

# During the drag: the knob half way down, both gates running, loops 5 and 20 on.
set(d gate_drag_stop.drag.json)
expect(${d} ON timers blinktime5 running)
expect(${d} 10 timers blinktime5 count)
expect(${d} 30.475 controls volume_mc5 y)
expect(${d} 404.5 controls balance_mc20 x)
expect(${d} OFF flags restarter)
channel_index(5 i5)
channel_index(20 i20)
expect(${d} OFF channels ${i5} hup)
expect(${d} ON channels ${i5} starter)
expect(${d} 0.5 channels ${i5} volume)

# At 6500 ms: fifteen ticks each, so both knobs stand at their low positions.
set(g gate_drag_stop.gate.json)
expect(${g} 15 timers blinktime5 count)
expect(${g} 15 timers blinktime20 count)
expect(${g} 49 controls volume_mc5 y)
expect(${g} 780.1 controls volume_mc20 y)
expect(${g} OFF controls blinker5 visible)
expect(${g} ON controls blinkerstop5 visible)
expect(${g} ON controls studderHold visible)

# After stop-all, and still at the end of the run: everything off and reset, the pan kept.
foreach(s gate_drag_stop.stopped.json final.json)
  expect(${s} ON flags restarter)
  foreach(n 5 20)
    channel_index(${n} i)
    expect(${s} ON channels ${i} hup)
    expect(${s} OFF channels ${i} starter)
    expect(${s} 0 channels ${i} volume)
    expect(${s} OFF timers blinktime${n} running)
    expect(${s} 0 timers blinktime${n} count)
    expect(${s} OFF controls blinker${n} visible)
    expect(${s} OFF controls blinkerstop${n} visible)
    expect(${s} OFF controls g${n} visible)
  endforeach()
  expect(${s} 11.1 controls volume_mc5 y)
  expect(${s} 742.1 controls volume_mc20 y)
  expect(${s} 404.5 controls balance_mc20 x)
  expect(${s} OFF controls studderControl visible)
  expect(${s} OFF controls studderHold visible)
  expect(${s} ON controls songgen visible)
  expect(${s} OFF controls stopgen visible)
  expect(${s} ON controls covers visible)
  expect(${s} ON controls vcontrol visible)
endforeach()

# Eight seconds of stereo 32-bit float.
file(SIZE ${WORK}/out.wav bytes)
math(EXPR want "8 * 48000 * 2 * 4")
if(bytes LESS want)
  set(failures "${failures}\nout.wav: ${bytes} bytes, want at least ${want}")
endif()

if(failures)
  message(FATAL_ERROR "gate_drag_stop script:${failures}")
endif()
