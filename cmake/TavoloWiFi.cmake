# Helpers that keep the top-level CMakeLists.txt a readable picture of the target graph.

# tw_library(NAME DIR [SUBDIRS SUB...] DEPS ...): a static library from DIR/*.cpp and
# DIR/SUB/*.cpp (main.cpp excluded). A folder without sources yet becomes an interface
# library with the same dependencies.
function(tw_library name dir)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  foreach(sub ${ARG_SUBDIRS})
    file(GLOB sub_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/${sub}/*.cpp)
    list(APPEND sources ${sub_sources})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# tw_program(NAME SOURCE-FILE-OR-DIR DEPS ...): an executable; a folder means all its .cpp files.
# Nothing is created while the source does not exist yet.
function(tw_program name src)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(path ${CMAKE_SOURCE_DIR}/${src})
  if(IS_DIRECTORY ${path})
    file(GLOB sources CONFIGURE_DEPENDS ${path}/*.cpp)
    # A program folder may hold pieces (built into tests) before its entry point exists.
    set(entry "")
    foreach(source ${sources})
      file(STRINGS ${source} hit REGEX "int[ \t]+main[ \t]*\\(")
      list(APPEND entry ${hit})
    endforeach()
    if(NOT entry)
      return()
    endif()
  elseif(EXISTS ${path})
    set(sources ${path})
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  tw_embed_version(${name})
endfunction()

# tw_test(NAME DIR DEPS ...): one GoogleTest executable from tests/DIR/*.cpp, registered with CTest.
function(tw_test name dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${dir}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources} ${CMAKE_SOURCE_DIR}/tests/support/lsan_suppressions.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TW_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TW_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  tw_line_tables_only(${name})
endfunction()

# Test programs, the local service and the benchmarks carry line tables only (-g1): enough
# for backtraces and sanitizer reports, and about a third less compile time than full debug
# information for these template-heavy files. The product's own code keeps -g.
function(tw_line_tables_only target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endfunction()

# The product version travels inside each executable as an ELF note that
# platform/system reads back from any file (the version resource of other systems).
function(tw_embed_version target)
  set(note ${CMAKE_BINARY_DIR}/generated/version_note.c)
  if(NOT EXISTS ${note})
    string(REPLACE "." ";" parts ${PROJECT_VERSION})
    list(GET parts 0 v0)
    list(GET parts 1 v1)
    list(GET parts 2 v2)
    list(GET parts 3 v3)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/version_note.c.in ${note} @ONLY)
  endif()
  target_sources(${target} PRIVATE ${note})
endfunction()
