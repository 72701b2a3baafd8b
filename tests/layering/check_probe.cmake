# Builds one include probe and judges the outcome: EXPECT "builds", or
# "fails" because HEADER is not found (any other failure is a broken probe).
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(EXPECT STREQUAL "builds")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TARGET} should build:\n${output}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} built: ${HEADER} is visible to a layer below it")
else()
  string(FIND "${output}" "${HEADER}: No such file" missing)
  if(missing EQUAL -1)
    message(FATAL_ERROR "${TARGET} failed for another reason:\n${output}")
  endif()
endif()
