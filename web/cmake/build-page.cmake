# Runs `npm run build` in WEB_DIR; fails with a clear message when the packages are missing.
if(NOT EXISTS "${WEB_DIR}/node_modules/.package-lock.json")
  message(FATAL_ERROR "The page's packages are not installed: run scripts/install-deps.sh (npm ci in web/).")
endif()
execute_process(
  COMMAND ${NPM} run --silent build
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The page build failed (exit ${rc}).")
endif()
