# Strict warnings for our own code only; third-party headers come in as system includes.
function(tobble_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 at -O2 and above reports overlapping copies inside libstdc++'s inlined
  # `"literal" + std::string` (a false positive fixed in later GCC); only that warning is off.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# tobble_folders(FOLDER ...): adds every folder named (each required). At the end of the calling
# CMakeLists.txt, a folder beside them that has a CMakeLists.txt but was named by no call there
# fails the configure, so no folder is left out unseen. A macro, so the folders' scopes are the
# caller's children as with add_subdirectory.
macro(tobble_folders)
  foreach(_tobble_dir ${ARGN})
    add_subdirectory(${_tobble_dir})
  endforeach()
  _tobble_name_folders(${ARGN})
endmacro()

# tobble_folders_left_out(FOLDER ...): names folders this build does not add (the suites and
# benchmarks in a build without tests), so the check knows they are left out on purpose.
macro(tobble_folders_left_out)
  _tobble_name_folders(${ARGN})
endmacro()

macro(_tobble_name_folders)
  set_property(DIRECTORY APPEND PROPERTY TOBBLE_FOLDERS ${ARGN})
  get_property(_tobble_check_set DIRECTORY PROPERTY TOBBLE_FOLDERS_CHECKED SET)
  if(NOT _tobble_check_set)
    set_property(DIRECTORY PROPERTY TOBBLE_FOLDERS_CHECKED ON)
    cmake_language(DEFER CALL tobble_check_folders)
  endif()
endmacro()

function(tobble_check_folders)
  get_property(listed DIRECTORY PROPERTY TOBBLE_FOLDERS)
  set(parents)
  foreach(dir IN LISTS listed)
    get_filename_component(parent ${dir} DIRECTORY)
    if(parent STREQUAL "")
      set(parent .)
    endif()
    list(APPEND parents ${parent})
  endforeach()
  list(REMOVE_DUPLICATES parents)
  foreach(parent IN LISTS parents)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
         ${CMAKE_CURRENT_SOURCE_DIR}/${parent}/*)
    foreach(child IN LISTS children)
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt AND NOT child IN_LIST listed)
        message(FATAL_ERROR "${child} has a CMakeLists.txt but "
                            "${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt does not name it")
      endif()
    endforeach()
  endforeach()
endfunction()

# tobble_library(NAME SOURCES ... DEPS ...)
function(tobble_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  tobble_strict(${name})
  set_property(GLOBAL APPEND PROPERTY TOBBLE_LIBRARIES ${name})
endfunction()

# Fails the configuration when our libraries link in a circle: a layer must not need what stands
# on it. Called once every library is declared.
function(tobble_check_no_cycles)
  get_property(libraries GLOBAL PROPERTY TOBBLE_LIBRARIES)
  foreach(start IN LISTS libraries)
    get_target_property(queue ${start} LINK_LIBRARIES)
    set(seen "")
    while(queue)
      list(POP_FRONT queue dep)
      if(NOT dep IN_LIST libraries OR dep IN_LIST seen)
        continue()
      endif()
      if(dep STREQUAL start)
        message(FATAL_ERROR "library ${start} depends on itself; it reaches: ${seen}")
      endif()
      list(APPEND seen ${dep})
      get_target_property(next ${dep} LINK_LIBRARIES)
      if(next)
        list(APPEND queue ${next})
      endif()
    endwhile()
  endforeach()
endfunction()

# tobble_test(NAME SOURCES ... DEPS ... [LABELS unit|e2e asan tsan] [CUSTOM_MAIN])
# Unit suites run in the ASan+UBSan build too, as do suites labelled asan; e2e suites need a
# display (Xvfb) and real servers. Suites labelled tsan (they start threads) also run in the
# ThreadSanitizer build, which builds nothing else.
function(tobble_test name)
  cmake_parse_arguments(ARG "CUSTOM_MAIN" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # A suite outside this build's set is still defined (so its folder's rules apply) but never
  # built or run here.
  set(in_build ON)
  if(TOBBLE_TSAN)
    if(NOT "tsan" IN_LIST ARG_LABELS)
      set(in_build OFF)
    endif()
  elseif(TOBBLE_UNIT_ONLY AND NOT "unit" IN_LIST ARG_LABELS AND NOT "asan" IN_LIST ARG_LABELS)
    set(in_build OFF)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tobble_testsupport GTest::gtest GTest::gmock)
  if(NOT ARG_CUSTOM_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  tobble_strict(${name})
  if(NOT in_build)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY TOBBLE_TESTS ${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # A shell started without --log logs under XDG_STATE_HOME: the build tree's, not the home's.
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "TOBBLE_SOURCE_DIR=${CMAKE_SOURCE_DIR};TOBBLE_BINARY_DIR=${CMAKE_BINARY_DIR};XDG_STATE_HOME=${CMAKE_BINARY_DIR}/test-state")
endfunction()
