# Read by CTest before it runs any test of this build tree (TEST_INCLUDE_FILES
# of tests/): one run at a time per tree (tests/run-lock says why). The
# including file sets MLX_RUN_LOCK_OWNER and MLX_RUN_LOCK_SCRIPT.
execute_process(COMMAND "${MLX_RUN_LOCK_SCRIPT}" "${MLX_RUN_LOCK_OWNER}"
  RESULT_VARIABLE held ERROR_VARIABLE why)
if(NOT held EQUAL 0)
  message(FATAL_ERROR "${why}")
endif()
