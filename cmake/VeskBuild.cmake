# Shared build rules: warnings as errors everywhere, sanitizers on request, and the
# flags of the real core for the firmware check.

add_compile_options(-Wall -Wextra -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-missing-field-initializers>)
endif()

if(VESK_FIRMWARE)
  # The link needs the core too: it picks the C library built for it.
  set(VESK_FIRMWARE_CPU_FLAGS -mcpu=cortex-m33 -mthumb -mfloat-abi=hard -mfpu=fpv5-sp-d16)
  add_link_options(${VESK_FIRMWARE_CPU_FLAGS})
  add_compile_options(${VESK_FIRMWARE_CPU_FLAGS}
                      -ffunction-sections -fdata-sections
                      $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>
                      $<$<COMPILE_LANGUAGE:CXX>:-fno-rtti>
                      $<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>)
endif()

# On the host every boot loads its own copy of an image beside the last one. GCC binds inline
# variables and static locals as unique symbols across the whole process, whatever dlopen's
# RTLD_LOCAL says: a later image would use the first image's (tables of handlers pointing into
# it included), and no image could be unloaded. Each image keeps its own.
if(NOT VESK_FIRMWARE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
endif()

if(VESK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Stress mode (host only): image code calls the simulator's stress point at every basic block,
# so tests can inject preemption anywhere (targets/sim/src/stress.cpp). A separate compile:
# builds without it carry no trace of it. On by default in the sanitizer build.
option(VESK_STRESS "Instrument image code for the simulator's random preemption" ${VESK_SANITIZE})
function(vesk_stress_instrument name)
  if(VESK_STRESS AND NOT VESK_FIRMWARE)
    target_compile_options(${name} PRIVATE -fsanitize-coverage=trace-pc)
    target_link_libraries(${name} PUBLIC vesk_sim_stress_point)
  endif()
endfunction()

# vesk_image_library(name SOURCES ... [DEPS ...] [INCLUDES ...])
# A library of the image's own code. In the firmware check it becomes an object
# library for the real core; on the host it is a static library (position
# independent) that tests and the simulated board link into an image.
function(vesk_image_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;INCLUDES;PRIVATE_INCLUDES" ${ARGN})
  if(VESK_FIRMWARE)
    add_library(${name} OBJECT ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  if(ARG_INCLUDES)
    target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  endif()
  if(ARG_PRIVATE_INCLUDES)
    target_include_directories(${name} PRIVATE ${ARG_PRIVATE_INCLUDES})
  endif()
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
  vesk_stress_instrument(${name})
  set_property(GLOBAL APPEND PROPERTY VESK_IMAGE_LIBRARIES ${name})
endfunction()

# vesk_host_test(name SOURCES ... LIBS ... [STRESS_SEEDS seed...])
# One GoogleTest executable; every test case runs in its own process under ctest (each world
# also starts from fresh image statics, so the binary passes when run whole too; the sanitizer
# build runs it so).
# TIMEOUT (seconds, default 120) is for the host build; the sanitizer build's code runs many
# times slower and gets five times as long. STRESS_SEEDS: in a stress build the whole binary
# also runs once per seed with random preemption (VESK_SIM_STRESS_SEED).
function(vesk_host_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;STRESS_SEEDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(VESK_SANITIZE)
    # The sanitizer build runs each binary whole, in one process: a sanitized process takes
    # a good tenth of a second to start, which one process per test case paid hundreds of
    # times. A binary's time limit is that of a dozen of its tests.
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 5")
    math(EXPR whole_timeout "${ARG_TIMEOUT} * 12")
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${whole_timeout} LABELS "${ARG_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  endif()
  if(VESK_STRESS)
    foreach(seed IN LISTS ARG_STRESS_SEEDS)
      add_test(NAME ${name}.stress_seed_${seed} COMMAND ${name})
      set_tests_properties(${name}.stress_seed_${seed} PROPERTIES
        ENVIRONMENT VESK_SIM_STRESS_SEED=${seed} TIMEOUT ${ARG_TIMEOUT} LABELS "stress;${ARG_LABELS}")
    endforeach()
  endif()
endfunction()

# vesk_benchmark(name SOURCES ... LIBS ...)
function(vesk_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VESK_BENCHMARKS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY VESK_BENCHMARK_TARGETS ${name})
endfunction()

# vesk_add_image(name LIBS lib...)
# Host only: links image libraries into one shared object, the simulated board's
# equivalent of the firmware image. Everything in it binds to itself (-Bsymbolic),
# and the allocator entry points stay private to it, so the image's heap serves the
# image while the host process keeps its own allocator. Tests link such an image
# and call into it; a simulated reset can load a fresh copy of it.
function(vesk_add_image name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_library(${name} SHARED ${VESK_SOURCE_ROOT}/cmake/image_stub.cpp)
  # Every member of every image library goes in, referenced or not (vector table,
  # hooks found by symbol). CMake's WHOLE_ARCHIVE feature refuses libraries that also
  # reach the link through each other's dependencies, so the archives are named here.
  # The options form one group: CMake folds repeated identical options into one.
  set(archives "")
  foreach(lib IN LISTS ARG_LIBS)
    list(APPEND archives "$<TARGET_FILE:${lib}>")
    add_dependencies(${name} ${lib})
  endforeach()
  target_link_options(${name} PRIVATE "LINKER:--whole-archive" ${archives} "LINKER:--no-whole-archive")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined
                      -Wl,--version-script=${VESK_SOURCE_ROOT}/cmake/image.map)
  foreach(lib IN LISTS ARG_LIBS)
    target_include_directories(${name} INTERFACE
      $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} INTERFACE
      $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
endfunction()

# vesk_add_board_image(name LIBS lib...)
# Host only: an image of the kernel, the core runtime, the whole hardware layer and the
# simulator support, plus LIBS. It is defined at the end of the configuration, once every
# hardware driver has joined VESK_HAL_LIBRARIES.
function(vesk_add_board_image name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  set_property(GLOBAL PROPERTY VESK_BOARD_IMAGE_LIBS_${name} ${ARG_LIBS})
  # A deferred call reads its arguments when it runs: the name goes in as literal text.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL _vesk_define_board_image [[${name}]])")
endfunction()

function(_vesk_define_board_image name)
  get_property(hal_libraries GLOBAL PROPERTY VESK_HAL_LIBRARIES)
  get_property(libs GLOBAL PROPERTY VESK_BOARD_IMAGE_LIBS_${name})
  vesk_add_image(${name}
    LIBS vesk_freertos vesk_core vesk_hal ${hal_libraries} vesk_version vesk_sim_image_support ${libs})
endfunction()

# vesk_add_subdirectories(pattern)
# Adds every folder of the current source folder whose name matches the glob `pattern`, in
# name order. Each must have a CMakeLists.txt: a folder without one is a configure error.
function(vesk_add_subdirectories pattern)
  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
  list(SORT dirs)
  foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY ${dir})
      if(NOT EXISTS ${dir}/CMakeLists.txt)
        message(FATAL_ERROR "${dir} has no CMakeLists.txt")
      endif()
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# The firmware link, its size budget and the target's own copies of third-party code.
if(VESK_FIRMWARE)
  include(VeskFirmware)
elseif(CMAKE_CROSSCOMPILING)
  include(VeskCjsonSource)
endif()
