# cmake -DMANIFEST=<file> -P CheckIncludeDirection.cmake
#
# Each line of the manifest is "<library>|<folder>|<dep>,<dep>,...[|<only>]"
# with the vantage libraries the library links directly, and optionally
# "<prefix>:<lib>,<lib>,...": of the libraries named with that prefix it may
# include the headers of those listed only. Fails when
#  - two libraries publish a header of the same name (names are flat),
#  - the libraries link in a cycle, or
#  - a header or source of a library includes a public header of a library
#    that is neither itself nor among everything it links, or
#  - it includes a header of a library its allow-list leaves out.
# Headers that no library publishes (system, third-party, a folder's private
# src/ headers) are not judged.

cmake_minimum_required(VERSION 3.25)

if(NOT MANIFEST)
  message(FATAL_ERROR "CheckIncludeDirection: pass -DMANIFEST=<file>")
endif()
file(STRINGS ${MANIFEST} lines)

set(problems "")
set(libraries "")
foreach(line IN LISTS lines)
  string(REPLACE "|" ";" fields "${line}")
  list(GET fields 0 library)
  list(GET fields 1 dir)
  list(LENGTH fields n)
  set(deps "")
  if(n GREATER 2)
    list(GET fields 2 deps)
    string(REPLACE "," ";" deps "${deps}")
  endif()
  set(onlyprefix_${library} "")
  set(only_${library} "")
  if(n GREATER 3)
    list(GET fields 3 only)
    if(only MATCHES "^([^:]+):(.*)$")
      set(onlyprefix_${library} ${CMAKE_MATCH_1})
      string(REPLACE "," ";" only_${library} "${CMAKE_MATCH_2}")
    endif()
  endif()
  list(APPEND libraries ${library})
  set(dir_${library} ${dir})
  set(deps_${library} ${deps})
  # Libraries built from one folder (a static and a shared part) share its
  # headers.
  if(DEFINED folder_${dir})
    continue()
  endif()
  set(folder_${dir} ${library})
  file(GLOB headers RELATIVE ${dir}/include ${dir}/include/*)
  foreach(header IN LISTS headers)
    if(DEFINED owner_${header})
      string(APPEND problems
             "  ${header} is published by both ${owner_${header}} and ${library}\n")
    else()
      set(owner_${header} ${library})
      set(ownerdir_${header} ${dir})
    endif()
  endforeach()
endforeach()

# Everything each library links, directly or not.
foreach(library IN LISTS libraries)
  set(reach ${deps_${library}})
  set(queue ${reach})
  while(queue)
    list(POP_FRONT queue next)
    foreach(dep IN LISTS deps_${next})
      if(NOT dep IN_LIST reach)
        list(APPEND reach ${dep})
        list(APPEND queue ${dep})
      endif()
    endforeach()
  endwhile()
  set(reach_${library} ${reach})
  set(dirs ${dir_${library}})
  foreach(dep IN LISTS reach)
    list(APPEND dirs ${dir_${dep}})
  endforeach()
  set(dirs_${library} ${dirs})
  if(library IN_LIST reach)
    string(APPEND problems "  ${library} links itself through a cycle\n")
  endif()
endforeach()

foreach(library IN LISTS libraries)
  file(GLOB_RECURSE files ${dir_${library}}/include/* ${dir_${library}}/src/*)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${include}")
      if(NOT DEFINED owner_${header})
        continue()
      endif()
      set(owner ${owner_${header}})
      if(NOT ownerdir_${header} IN_LIST dirs_${library})
        file(RELATIVE_PATH shown ${dir_${library}} ${file})
        string(APPEND problems
               "  ${library}: ${shown} includes ${header} of ${owner}, which it does not link\n")
      elseif(onlyprefix_${library} AND NOT owner STREQUAL library)
        string(FIND "${owner}" "${onlyprefix_${library}}" at)
        if(at EQUAL 0 AND NOT owner IN_LIST only_${library})
          file(RELATIVE_PATH shown ${dir_${library}} ${file})
          string(APPEND problems
                 "  ${library}: ${shown} includes ${header} of ${owner}, which its allow-list leaves out\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Include direction:\n${problems}")
endif()
list(LENGTH libraries count)
message(STATUS "Include direction: ${count} libraries, every include points down")
