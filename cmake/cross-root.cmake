# What every cross build's toolchain file shares, once CMAKE_FIND_ROOT_PATH names the
# target's root: libraries, headers and packages come from that root only, since a host
# library found by accident would link (or fail to) in confusing ways, while programs
# still run from this machine. nlohmann/json is headers only, so Debian's copy serves
# every build; the package found here exposes that one folder and never the rest of the
# host's /usr/include.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/nlohmann-json CACHE PATH
    "nlohmann/json for the cross build" FORCE)
