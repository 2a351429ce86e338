# The firmware build: the image's code compiled for the Cortex-M33 and linked with
# newlib-nano into an ELF that follows the memory map (cmake/firmware/*.ld), with its map
# file and raw binary. Included by VeskBuild.cmake when VESK_FIRMWARE is on.

set(VESK_FIRMWARE_LD_DIR ${CMAKE_CURRENT_LIST_DIR}/firmware)

# Code at fixed addresses: position-independent code is for the host's shared images only.
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
# Every object reports each function's frame (.su) and its calls (.ci) for the stack report,
# and carries debugging information for a debugger on the board (the image itself is unchanged).
add_compile_options(-fstack-usage -fcallgraph-info=su -g)

# cJSON for the target, built from Debian's source package.
include(VeskCjsonSource)

# vesk_add_firmware(name LINKER_SCRIPT file [SOURCES ...] [LIBS ...] [ALL_IMAGE_LIBRARIES]
#                   [SIZE_REPORT] [EXCLUDE_FROM_ALL] [LINK_OPTIONS ...])
# Links name.elf from the objects of LIBS (or of every image library of the tree) plus
# SOURCES, with name.map and name.bin beside it. Every object goes in (vector table, hooks
# found by symbol); unreferenced sections are dropped. With SIZE_REPORT every link, failed
# or not, prints the image's size against the budget the linker script sets, and its
# biggest contributors. The definition waits for the end of the configuration, so image
# libraries defined anywhere in the tree join it.
function(vesk_add_firmware name)
  set_property(GLOBAL PROPERTY VESK_FIRMWARE_ARGS_${name} "${ARGN}")
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _vesk_define_firmware [[${name}]])")
endfunction()

function(_vesk_define_firmware name)
  get_property(args GLOBAL PROPERTY VESK_FIRMWARE_ARGS_${name})
  cmake_parse_arguments(ARG "ALL_IMAGE_LIBRARIES;SIZE_REPORT;EXCLUDE_FROM_ALL" "LINKER_SCRIPT" "SOURCES;LIBS;LINK_OPTIONS"
                        ${args})
  set(libs ${ARG_LIBS})
  if(ARG_ALL_IMAGE_LIBRARIES)
    get_property(libs GLOBAL PROPERTY VESK_IMAGE_LIBRARIES)
  endif()
  set(objects "")
  foreach(lib IN LISTS libs)
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  if(ARG_EXCLUDE_FROM_ALL)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES} ${objects})
  else()
    add_executable(${name} ${ARG_SOURCES} ${objects})
  endif()
  # Headers and definitions of the libraries, for SOURCES.
  foreach(lib IN LISTS libs)
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINKER_LANGUAGE CXX LINK_DEPENDS "${ARG_LINKER_SCRIPT};${VESK_FIRMWARE_LD_DIR}/image_sections.ld")
  target_link_options(${name} PRIVATE
    --specs=nano.specs -nostartfiles
    -Wl,--gc-sections -Wl,--no-warn-rwx-segments
    -L${VESK_FIRMWARE_LD_DIR} -T${ARG_LINKER_SCRIPT}
    -Wl,-Map=${out}.map ${ARG_LINK_OPTIONS})
  if(ARG_SIZE_REPORT)
    set_target_properties(${name} PROPERTIES CXX_LINKER_LAUNCHER
      "python3;${VESK_SOURCE_ROOT}/scripts/firmware_size.py;--map;${out}.map;--")
  endif()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${name}> ${out}.bin
    BYPRODUCTS ${out}.bin
    VERBATIM)
endfunction()

# vesk_add_firmware_budget_probe(name): with VESK_FIRMWARE_BUDGET_PROBE set to a byte count,
# name_budget_probe (not built by default) is the image `name` plus a zero-filled array of
# that size, for checking that a link past the budget fails with its size report.
set(VESK_FIRMWARE_BUDGET_PROBE 0 CACHE STRING "Bytes of the array the budget probe image adds (0: no probe)")
function(vesk_add_firmware_budget_probe name)
  if(NOT VESK_FIRMWARE_BUDGET_PROBE)
    return()
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}_budget_probe.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT
       "// Generated: the budget probe's array.\nextern \"C\" unsigned char vesk_budget_probe[${VESK_FIRMWARE_BUDGET_PROBE}];\nunsigned char vesk_budget_probe[${VESK_FIRMWARE_BUDGET_PROBE}];\n")
  get_property(args GLOBAL PROPERTY VESK_FIRMWARE_ARGS_${name})
  vesk_add_firmware(${name}_budget_probe ${args} EXCLUDE_FROM_ALL SOURCES ${source}
                    LINK_OPTIONS -Wl,--undefined=vesk_budget_probe)
endfunction()
