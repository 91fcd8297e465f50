# vantage_library(<target> [DIR <folder>] [DEPS <targets>...] [PRIVATE_DEPS <targets>...])
#
# A static library from src/*.cpp of the calling folder (or of its subfolder
# DIR) with include/ as its public include directory. The alias
# Vantage::<Name> is what consumers link.
function(vantage_library target)
  cmake_parse_arguments(ARG "" "ALIAS;DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_DIR)
    set(dir ${dir}/${ARG_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/src/*.cpp ${dir}/src/*.c)
  if(NOT sources)
    # A folder whose sources have not arrived yet still builds a library, so
    # that its consumers link.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${stub} "// no sources yet\n")
    set(sources ${stub})
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${dir}/include>)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_ALIAS)
    add_library(${ARG_ALIAS} ALIAS ${target})
  endif()
endfunction()

# vantage_test(<name> SOURCES <files>... [LIBS <targets>...] [ENV <VAR=VALUE>...])
#
# One GoogleTest executable; every TEST is registered with CTest on its own.
function(vantage_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set(props)
  if(ARG_ENV)
    set(props PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_PREFIX "${name}." ${props})
endfunction()

# vantage_benchmark(<name> SOURCES <files>... [LIBS <targets>...])
function(vantage_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
