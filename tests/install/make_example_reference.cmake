# Makes what an example program is checked against: a music-like source as a
# WAVE file and as raw samples (source.raw, its input), and the samples of
# the built program's destination for that WAVE file (expected.raw).
# -DMATERIAL=<example_material> -DPROGRAM=<ratemill or tiltback>
# -DRATE=<source rate> -DFRAMES=<source frames> -DWORK=<scratch>
# -DPROGRAM_ARGS=<the program's options after the two file names>
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run_step)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE result OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "failed (${result}): ${ARGN}\n${out}")
  endif()
endfunction()

run_step(${MATERIAL} make source.wav source.raw ${RATE} ${FRAMES})
run_step(${PROGRAM} source.wav destination.wav ${PROGRAM_ARGS})
run_step(${MATERIAL} samples destination.wav expected.raw)
file(SIZE ${WORK}/source.raw source_size)
file(SIZE ${WORK}/expected.raw expected_size)
if(expected_size EQUAL 0)
  # An empty reference would let an example that writes nothing pass.
  message(FATAL_ERROR "${PROGRAM} wrote no samples for ${WORK}/source.wav")
endif()
message("${PROGRAM} ${PROGRAM_ARGS}: ${source_size} source bytes, ${expected_size} destination sample bytes")
