# Runs the program with the format pair before the path pair and checks the
# exit status and the JSON rejection it prints.
execute_process(COMMAND ${PROGRAM} evidence decision-preview --format text --classification-json /x.json
  RESULT_VARIABLE status OUTPUT_VARIABLE output)
if(NOT status EQUAL 2)
  message(FATAL_ERROR "exit status ${status}, expected 2")
endif()
if(NOT output STREQUAL "{\"command\":\"evidence.decision-preview\",\"error\":{\"class\":\"invocation\",\"code\":\"invocation.usage\"},\"format\":\"json\",\"ok\":false,\"schema\":\"vesk.evidence-advisory-preview.v1\",\"scope\":{\"active_session\":\"unchanged\",\"helper\":\"not_invoked\",\"network\":\"not_used\"},\"status\":\"rejected\"}\n")
  message(FATAL_ERROR "unexpected output: ${output}")
endif()
