# cJSON for a target whose libraries Debian's host package does not provide (the firmware
# check, a cross build for another host): built from Debian's own source package, fetched
# and unpacked into the build tree once, with Debian's patches applied. Native host builds
# link libcjson-dev instead.
set(VESK_CJSON_DIR ${CMAKE_BINARY_DIR}/_deps/cjson)
if(NOT EXISTS ${VESK_CJSON_DIR}/cJSON.c)
  message(STATUS "Fetching Debian's cjson source into ${VESK_CJSON_DIR}")
  execute_process(
    COMMAND bash ${VESK_SOURCE_ROOT}/scripts/fetch_debian_source.sh cjson ${VESK_CJSON_DIR}
    RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0 OR NOT EXISTS ${VESK_CJSON_DIR}/cJSON.c)
    message(FATAL_ERROR "Could not fetch Debian's cjson source (run scripts/deps.sh first)")
  endif()
endif()
# Users include <cjson/cJSON.h>, as with the host's package.
configure_file(${VESK_CJSON_DIR}/cJSON.h ${CMAKE_BINARY_DIR}/_deps/cjson_include/cjson/cJSON.h COPYONLY)
vesk_image_library(cjson
  SOURCES ${VESK_CJSON_DIR}/cJSON.c
  INCLUDES ${CMAKE_BINARY_DIR}/_deps/cjson_include)
# Upstream code: its own warnings are not ours to fix.
target_compile_options(cjson PRIVATE -w)
