# cmake -DMANIFEST=<file> [-DROOT=<folder> -DLAYERS=<a,b,...>] -P CheckIncludeDirection.cmake
#
# Each line of the manifest is "<library>|<folder>|<dep>,<dep>,...[|<only>]"
# with the vantage libraries the library links directly, and optionally
# "<prefix>:<lib>,<lib>,...": of the libraries named with that prefix it may
# include the headers of those listed only. Fails when
#  - two libraries publish a header of the same name (names are flat),
#  - the libraries link in a cycle,
#  - a header or source of a library includes a public header of a library
#    that is neither itself nor among everything it links, or
#  - it includes a header of a library its allow-list leaves out, directly
#    or through the public headers of other libraries (the chain is shown), or
#  - a library links, or includes a header of, a library of a higher layer.
# A library's layer is the first folder of its path under ROOT, ranked by its
# place in LAYERS (lowest first); libraries outside every layer are not ranked.
# Headers that no library publishes (system, third-party, a folder's private
# src/ headers) are not judged. The files of a folder that several libraries
# share (a static and a shared part) are judged once, against everything any
# of them links.

cmake_minimum_required(VERSION 3.25)

if(NOT MANIFEST)
  message(FATAL_ERROR "CheckIncludeDirection: pass -DMANIFEST=<file>")
endif()
file(STRINGS ${MANIFEST} lines)
string(REPLACE "," ";" LAYERS "${LAYERS}")

# The rank of a folder's layer in LAYERS, or -1 when it lies in none.
function(layer_of dir out)
  set(rank -1)
  if(ROOT)
    file(RELATIVE_PATH relative ${ROOT} ${dir})
    string(REGEX REPLACE "/.*" "" first "${relative}")
    list(FIND LAYERS "${first}" rank)
  endif()
  set(${out} ${rank} PARENT_SCOPE)
endfunction()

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
  layer_of(${dir} layer_${library})
  list(APPEND sharers_${dir} ${library})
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

# No library reaches up a layer.
foreach(library IN LISTS libraries)
  if(layer_${library} LESS 0)
    continue()
  endif()
  foreach(dep IN LISTS deps_${library})
    if(layer_${dep} GREATER layer_${library})
      list(GET LAYERS ${layer_${library}} own)
      list(GET LAYERS ${layer_${dep}} above)
      string(APPEND problems
             "  ${library} (${own}) links ${dep} (${above}), a layer above it\n")
    endif()
  endforeach()
endforeach()

# The published headers a published header includes, read once.
macro(published_includes name)
  if(NOT DEFINED includes_${name})
    set(includes_${name} "")
    file(STRINGS ${ownerdir_${name}}/include/${name} lines_of_header
         REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    foreach(line_of_header IN LISTS lines_of_header)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included
                           "${line_of_header}")
      if(DEFINED owner_${included})
        list(APPEND includes_${name} ${included})
      endif()
    endforeach()
  endif()
endmacro()

# Whether library <of> is among those <lib>'s allow-list governs but leaves
# out.
macro(left_out lib of out)
  set(${out} FALSE)
  if(onlyprefix_${lib} AND NOT "${of}" STREQUAL "${lib}")
    string(FIND "${of}" "${onlyprefix_${lib}}" at)
    if(at EQUAL 0 AND NOT "${of}" IN_LIST only_${lib})
      set(${out} TRUE)
    endif()
  endif()
endmacro()

set(judged "")
foreach(library IN LISTS libraries)
  set(dir ${dir_${library}})
  if(dir IN_LIST judged)
    continue()
  endif()
  list(APPEND judged ${dir})
  set(allowed "")
  foreach(sharer IN LISTS sharers_${dir})
    list(APPEND allowed ${dirs_${sharer}})
  endforeach()
  file(GLOB_RECURSE files ${dir}/include/* ${dir}/src/*)
  foreach(file IN LISTS files)
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
    # The allowed headers of other libraries it includes, whose own includes
    # an allow-list follows below.
    set(entries "")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${include}")
      if(NOT DEFINED owner_${header})
        continue()
      endif()
      set(owner ${owner_${header}})
      file(RELATIVE_PATH shown ${dir} ${file})
      if(NOT ownerdir_${header} IN_LIST allowed)
        string(APPEND problems
               "  ${library}: ${shown} includes ${header} of ${owner}, which it does not link\n")
      elseif(onlyprefix_${library} AND NOT owner STREQUAL library)
        left_out(${library} ${owner} forbidden)
        if(forbidden)
          file(RELATIVE_PATH shown ${dir_${library}} ${file})
          string(APPEND problems
                 "  ${library}: ${shown} includes ${header} of ${owner}, which its allow-list leaves out\n")
        else()
          list(APPEND entries ${header})
        endif()
      endif()
      if(layer_${library} GREATER_EQUAL 0 AND layer_${owner} GREATER layer_${library})
        list(GET LAYERS ${layer_${library}} own)
        list(GET LAYERS ${layer_${owner}} above)
        string(APPEND problems
               "  ${library} (${own}): ${shown} includes ${header} of ${owner} (${above}), a layer above it\n")
      endif()
    endforeach()
    # An allow-list holds for what the allowed headers bring in too: walk
    # their includes breadth first (so the chain shown is a shortest one),
    # stopping at a header the list leaves out. The library's own headers
    # are judged as files of their own.
    list(REMOVE_DUPLICATES entries)
    set(seen ${entries})
    set(queue ${entries})
    foreach(entry IN LISTS entries)
      set(via_${entry} "")
    endforeach()
    while(queue)
      list(POP_FRONT queue header)
      published_includes(${header})
      foreach(next IN LISTS includes_${header})
        if(next IN_LIST seen OR owner_${next} STREQUAL library)
          continue()
        endif()
        list(APPEND seen ${next})
        set(via_${next} ${header})
        left_out(${library} ${owner_${next}} forbidden)
        if(NOT forbidden)
          list(APPEND queue ${next})
          continue()
        endif()
        set(chain ${next})
        set(step ${header})
        while(step)
          list(PREPEND chain ${step})
          set(step ${via_${step}})
        endwhile()
        list(JOIN chain " -> " chain)
        file(RELATIVE_PATH shown ${dir_${library}} ${file})
        string(APPEND problems
               "  ${library}: ${shown} includes ${chain} of ${owner_${next}}, which its allow-list leaves out\n")
      endforeach()
    endwhile()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "Include direction:\n${problems}")
endif()
list(LENGTH libraries count)
message(STATUS "Include direction: ${count} libraries, every include and link points down")
