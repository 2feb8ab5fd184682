# nlohmann_json::nlohmann_json for the cross builds: Debian's headers (the library is
# headers only), seen through a folder that holds nothing but them. Putting /usr/include
# itself on the include path would let this machine's C library headers shadow the
# target's.
set(_vornel_json_headers /usr/include/nlohmann)
if(NOT EXISTS ${_vornel_json_headers}/json.hpp)
  set(nlohmann_json_FOUND FALSE)
  set(nlohmann_json_NOT_FOUND_MESSAGE "${_vornel_json_headers}/json.hpp is missing (apt-get install nlohmann-json3-dev)")
  return()
endif()
set(_vornel_json_include ${CMAKE_BINARY_DIR}/json-headers)
if(NOT EXISTS ${_vornel_json_include}/nlohmann)
  file(MAKE_DIRECTORY ${_vornel_json_include})
  file(CREATE_LINK ${_vornel_json_headers} ${_vornel_json_include}/nlohmann SYMBOLIC)
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${_vornel_json_include})
endif()
