# quorvel_library(NAME <target> SOURCES_DIR <dir> [INCLUDE_DIR <dir>] [LINK <targets>...])
#
# One static library from every .cpp below SOURCES_DIR. While a folder has no
# sources yet the target is an interface library, so dependants link it all
# the same.
function(quorvel_library)
  cmake_parse_arguments(QL "" "NAME;SOURCES_DIR;INCLUDE_DIR" "LINK" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${QL_SOURCES_DIR}/*.cpp)
  if(sources)
    add_library(${QL_NAME} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${QL_NAME} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${QL_NAME} ${scope} ${QL_INCLUDE_DIR})
  target_include_directories(${QL_NAME} SYSTEM ${scope} ${OpenCV_INCLUDE_DIRS})
  target_link_libraries(${QL_NAME} ${scope} ${QL_LINK})
endfunction()
