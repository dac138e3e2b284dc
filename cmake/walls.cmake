# The walls between packages (ZENTO_LAYERS in the top CMakeLists.txt).
#
# Every package folder src/<package> is one static library. Its headers are
# included as "<package>/<file>.h", but never from src/ itself: each library
# gets an include folder of its own (build/walls/<target>) that holds links to
# the packages it declared with USES and to those they use in turn, nothing
# else. An include of any other package is a missing file, and a USES entry of
# a higher package (or of a sibling of an "apart" line) stops the configure.

# Sets <out_layer> to the package's line in ZENTO_LAYERS (0 for the lowest)
# and <out_apart> to whether that line is marked "apart".
function(zento_layer_of package out_layer out_apart)
  set(index 0)
  foreach(line IN LISTS ZENTO_LAYERS)
    set(apart FALSE)
    if(line MATCHES "^apart: ")
      string(REGEX REPLACE "^apart: " "" line "${line}")
      set(apart TRUE)
    endif()
    string(REPLACE " " ";" names "${line}")
    if(package IN_LIST names)
      set(${out_layer} ${index} PARENT_SCOPE)
      set(${out_apart} ${apart} PARENT_SCOPE)
      return()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  message(FATAL_ERROR "The package ${package} is in no line of ZENTO_LAYERS.")
endfunction()

# The library of a package: zento_<name> after its last folder ("zento/http"
# is zento_http); the front in src/zento itself is zento_front.
function(zento_target_of package out)
  if(package STREQUAL "zento")
    set(${out} zento_front PARENT_SCOPE)
  else()
    get_filename_component(name ${package} NAME)
    set(${out} zento_${name} PARENT_SCOPE)
  endif()
endfunction()

# Fills build/walls/<target> with links to the given packages. The front's
# folder also holds the other zento packages, so it is linked header by header.
function(zento_include_root target packages out)
  set(root ${PROJECT_BINARY_DIR}/walls/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/zento)
  foreach(package IN LISTS packages)
    if(package STREQUAL "zento")
      file(GLOB front_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/zento/*.h)
      foreach(header IN LISTS front_headers)
        get_filename_component(name ${header} NAME)
        file(CREATE_LINK ${header} ${root}/zento/${name} SYMBOLIC)
      endforeach()
    else()
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${package} ${root}/${package} SYMBOLIC)
    endif()
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# zento_package(<package> SOURCES <files> USES <packages> LIBS <libraries>)
function(zento_package package)
  cmake_parse_arguments(P "" "" "SOURCES;USES;LIBS" ${ARGN})
  zento_layer_of(${package} layer apart)
  zento_target_of(${package} target)
  set(visible ${package})
  set(used_targets)
  foreach(used IN LISTS P_USES)
    zento_layer_of(${used} used_layer used_apart)
    if(used_layer GREATER layer OR (used_layer EQUAL layer AND apart))
      message(FATAL_ERROR "${package} may not use ${used}: that crosses a wall of ZENTO_LAYERS.")
    endif()
    zento_target_of(${used} used_target)
    if(NOT TARGET ${used_target})
      message(FATAL_ERROR "${package} uses ${used}, which is not built before it.")
    endif()
    get_target_property(used_visible ${used_target} ZENTO_VISIBLE)
    list(APPEND visible ${used_visible})
    list(APPEND used_targets ${used_target})
  endforeach()
  list(REMOVE_DUPLICATES visible)

  add_library(${target} STATIC ${P_SOURCES})
  zento_precompiled(${target} product)
  set_target_properties(${target} PROPERTIES ZENTO_VISIBLE "${visible}")
  zento_include_root(${target} "${visible}" root)
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${used_targets} ${P_LIBS} Threads::Threads)
endfunction()
