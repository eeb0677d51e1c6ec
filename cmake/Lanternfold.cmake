# ltf_subsystem(<name> DEPS <targets...>)
# One static library per folder under src/; every .cpp in the folder belongs to
# it, and every .ui file beside its class (uic runs on it through AUTOUIC).
function(ltf_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.ui")
  add_library(ltf_${name} STATIC ${sources})
  target_include_directories(ltf_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(ltf_${name} PUBLIC ${ARG_DEPS})
endfunction()

# ltf_tests(<subsystem> LIBS <targets...>)
# Every tests/<subsystem>/*_test.cpp becomes its own test program, so one
# failing program never hides another.
function(ltf_tests subsystem)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  file(GLOB helpers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_helper.cpp")
  foreach(test_source ${tests})
    get_filename_component(test_name "${test_source}" NAME_WE)
    set(target "${subsystem}_${test_name}")
    add_executable(${target} ${test_source} ${helpers})
    target_link_libraries(${target} PRIVATE ltf_test_main ${ARG_LIBS})
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES
      TIMEOUT 300
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LTF_SOURCE_DIR=${CMAKE_SOURCE_DIR};LTF_BINARY_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()
