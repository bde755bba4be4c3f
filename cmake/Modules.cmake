# qm_module(name PATH vesk/tui/widgets DIRS dirs... LIBS libs...): an
# interface module that the host loads at run time, built from every .cpp
# in the given folders:
#   <name>          the loadable module, <build>/lib/<PATH>/<name>.so, which
#                   exports only its entry point (files named *_entry.cpp);
#   <name>_static   the same code without the entry point, for unit tests.
# The code is compiled once (<name>_objects) with hidden visibility.
function(qm_module name)
  cmake_parse_arguments(A "" "PATH" "DIRS;LIBS" ${ARGN})
  set(srcs)
  set(entry)
  foreach(d IN LISTS A_DIRS)
    file(GLOB s CONFIGURE_DEPENDS ${d}/*.cpp)
    foreach(f IN LISTS s)
      if(f MATCHES "_entry\\.cpp$")
        list(APPEND entry ${f})
      else()
        list(APPEND srcs ${f})
      endif()
    endforeach()
  endforeach()
  if(NOT srcs OR NOT entry)  # a module whose files are not written yet
    return()
  endif()

  add_library(${name}_objects OBJECT ${srcs})
  set_target_properties(${name}_objects PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name}_objects PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name}_objects PUBLIC ${A_LIBS})
  qm_warnings(${name}_objects)

  add_library(${name}_static STATIC $<TARGET_OBJECTS:${name}_objects>)
  target_include_directories(${name}_static PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name}_static PUBLIC ${A_LIBS})

  add_library(${name} MODULE ${entry} $<TARGET_OBJECTS:${name}_objects>)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  qm_warnings(${name})
  # The framework libraries sit in <build>/lib, as many levels up as PATH
  # is deep.
  string(REPLACE "/" ";" parts "${A_PATH}")
  set(up "")
  foreach(p IN LISTS parts)
    string(APPEND up "/..")
  endforeach()
  if(APPLE)
    set(rpath "@loader_path${up}")
  else()
    set(rpath "$ORIGIN${up}")
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ".so" OUTPUT_NAME ${name}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/${A_PATH}
    BUILD_RPATH "${rpath}" INSTALL_RPATH "${rpath}")
endfunction()
