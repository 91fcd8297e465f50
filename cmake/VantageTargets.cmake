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
  vantage_register_library(${target} ${dir})
endfunction()

# vantage_register_library(<target> <folder>)
#
# Makes a library built otherwise than by vantage_library (a shared one) known
# to the include-direction check as publishing <folder>/include.
function(vantage_register_library target dir)
  set_target_properties(${target} PROPERTIES VANTAGE_DIR ${dir})
  set_property(GLOBAL APPEND PROPERTY VANTAGE_LIBRARIES ${target})
endfunction()

# The vantage libraries a target links directly, seen through aliases and
# interface libraries (Vantage::MultiView is one).
function(_vantage_direct_deps target out)
  set(found)
  get_target_property(items ${target} LINK_LIBRARIES)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR NOT items)
    get_target_property(items ${target} INTERFACE_LINK_LIBRARIES)
  endif()
  get_property(libraries GLOBAL PROPERTY VANTAGE_LIBRARIES)
  foreach(item IN LISTS items)
    if(NOT TARGET ${item})
      continue()
    endif()
    get_target_property(real ${item} ALIASED_TARGET)
    if(real)
      set(item ${real})
    endif()
    if(item IN_LIST libraries)
      list(APPEND found ${item})
    else()
      get_target_property(type ${item} TYPE)
      if(type STREQUAL "INTERFACE_LIBRARY")
        _vantage_direct_deps(${item} more)
        list(APPEND found ${more})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# vantage_include_only(<target> AMONG <prefix> ALLOW <libraries>...)
#
# Of the libraries whose names start with <prefix>, <target> may include the
# headers of the ones listed only, though it links more of them (an adapter
# kept to a library's front door). The include-direction check enforces it,
# over what the allowed headers include in turn as well.
function(vantage_include_only target)
  cmake_parse_arguments(ARG "" "AMONG" "ALLOW" ${ARGN})
  string(REPLACE ";" "," allowed "${ARG_ALLOW}")
  set_target_properties(${target} PROPERTIES VANTAGE_INCLUDE_ONLY "${ARG_AMONG}:${allowed}")
endfunction()

# vantage_include_direction_test(<name>)
#
# A CTest test that fails when a library includes a header of a library it
# does not link (directly or through its dependencies), when the libraries
# link in a cycle, or when a library links or includes one of a higher layer.
# Call it once every library is defined.
function(vantage_include_direction_test name)
  get_property(libraries GLOBAL PROPERTY VANTAGE_LIBRARIES)
  set(manifest "")
  foreach(library IN LISTS libraries)
    get_target_property(dir ${library} VANTAGE_DIR)
    _vantage_direct_deps(${library} deps)
    string(REPLACE ";" "," deps "${deps}")
    get_target_property(only ${library} VANTAGE_INCLUDE_ONLY)
    if(NOT only)
      set(only "")
    endif()
    string(APPEND manifest "${library}|${dir}|${deps}|${only}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/vantage_libraries.txt "${manifest}")
  # The layers, lowest first: the foundation and the libraries, the effect,
  # the plug-in shell and platform, the stand-in host, the tools over it.
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/vantage_libraries.txt
                   -DROOT=${PROJECT_SOURCE_DIR} -DLAYERS=Core,Wrapper,Support,Host,tools
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludeDirection.cmake)
endfunction()

# vantage_test(<name> SOURCES <files>... [LIBS <targets>...] [ENV <VAR=VALUE>...])
#
# One GoogleTest executable; every TEST is registered with CTest on its own.
function(vantage_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  if(ARG_ENV)
    # Every variable, not just the first: the list passes through three
    # rounds of argument splitting on its way to the discovered tests.
    string(REPLACE ";" "\\\\\\\\\\\\\\;" env "${ARG_ENV}")
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         TEST_PREFIX "${name}." PROPERTIES ENVIRONMENT "${env}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         TEST_PREFIX "${name}.")
  endif()
endfunction()

# vantage_benchmark(<name> SOURCES <files>... [LIBS <targets>...])
function(vantage_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/common)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  # Absent when only the programs of the fingerprint test are built; they
  # do not use it.
  if(TARGET benchmark::benchmark)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
endfunction()
