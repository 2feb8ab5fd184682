# The version is that of the headers used: Debian's own file says which.
include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake OPTIONAL
        RESULT_VARIABLE _vornel_json_version_file)
if(NOT _vornel_json_version_file)
  set(PACKAGE_VERSION_UNSUITABLE TRUE)
endif()
