# ltf_subsystem(<name> DEPS <targets...>)
# One static library per folder under src/; every .cpp in the folder belongs to
# it, and every .ui file beside its class (uic runs on it through AUTOUIC).
# Sub-folders are not part of it: a <name>_module/ folder is a module
# (ltf_module), and a folder such as src/shell/window/ is a library of its
# own, made by its own CMakeLists.txt.
function(ltf_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h"
       "${CMAKE_CURRENT_SOURCE_DIR}/*.ui")
  add_library(ltf_${name} STATIC ${sources})
  target_include_directories(ltf_${name} PUBLIC "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(ltf_${name} PUBLIC ${ARG_DEPS})
endfunction()

# ltf_module(<name> DEPS <targets...>)
# The <name>_module/ folder of a subsystem: code that needs a heavy library,
# built as lanternfold-<name>.so and loaded by the program the first time it
# is needed (src/platform/module.h).  It links Qt, libcrypto (which every
# module sets up as it is loaded) and its own library, none of the program;
# it carries the build id, and the subsystem's library makes sure it is
# built.  Modules go to lib/lanternfold/ in the build tree as in an
# installation, beside the programs' bin/.
function(ltf_module name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${name}_module/*.cpp")
  set(target ltf_${name}_module)
  add_library(${target} MODULE ${sources}
    "${CMAKE_SOURCE_DIR}/src/platform/module_entry/module_entry.cpp" "${LTF_BUILD_ID_SOURCE}")
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "lanternfold-${name}"
    LIBRARY_OUTPUT_DIRECTORY "${LTF_BUILD_MODULE_DIR}"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE "${CMAKE_SOURCE_DIR}/src")
  target_link_libraries(${target} PRIVATE Qt6::Core PkgConfig::LIBCRYPTO ${ARG_DEPS})
  target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  add_dependencies(${target} ltf_build_id)
  get_filename_component(subsystem "${CMAKE_CURRENT_SOURCE_DIR}" NAME)
  add_dependencies(ltf_${subsystem} ${target})
  install(TARGETS ${target} LIBRARY DESTINATION lib/lanternfold)
endfunction()

# ltf_program(<target>)
# A program of the product: built into the build tree's bin/ (so that it
# finds its modules in ../lib/lanternfold as an installed one does),
# installed into bin/, and part of the `programs` target.
function(ltf_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  install(TARGETS ${target} RUNTIME DESTINATION bin)
  add_dependencies(programs ${target})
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
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LTF_SOURCE_DIR=${CMAKE_SOURCE_DIR};LTF_BINARY_DIR=${CMAKE_BINARY_DIR};LTF_MODULE_DIR=${LTF_BUILD_MODULE_DIR}")
  endforeach()
endfunction()

# ltf_test_cost(<processors> <tests...>)
# Tests that drive real peers (sshd, MariaDB, Apache, the real program)
# keep several processors busy; ctest counts them so, and `ctest -j$(nproc)`
# does not crowd the machine.
function(ltf_test_cost processors)
  set_tests_properties(${ARGN} PROPERTIES PROCESSORS ${processors})
endfunction()
