# Runs one onefile command given after "--" and, when it fails, removes
# ONEFILE_OUTPUT (the linked stub that the packed executable was to replace),
# so that the next build tries again instead of taking the stub for done.
#   cmake -DONEFILE_OUTPUT=FILE -P onefilePack.cmake -- ONEFILE ARGS...
set(command)
set(after_separator FALSE)
foreach(i RANGE ${CMAKE_ARGC})
  if(after_separator AND DEFINED CMAKE_ARGV${i})
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif("${CMAKE_ARGV${i}}" STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
execute_process(COMMAND ${command} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${ONEFILE_OUTPUT}")
  message(FATAL_ERROR "onefile failed (${result}); ${ONEFILE_OUTPUT} was not packed")
endif()
