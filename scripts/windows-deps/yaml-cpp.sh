# yaml-cpp: Debian's source with its patch series, static. Consumers define nothing (only a
# DLL build needs YAML_CPP_DLL).
source_package=yaml-cpp
upstream_version=0.7.0+dfsg

build_library() { # DSC WORK PREFIX
  local dsc=$1 work=$2 prefix=$3
  unpack_source "$dsc" "$work/src"
  apply_series "$work/src"
  cross_cmake "$work/src" "$work/build" "$prefix" yaml-cpp \
    -DYAML_BUILD_SHARED_LIBS=OFF -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF \
    -DYAML_CPP_BUILD_CONTRIB=ON -DYAML_CPP_INSTALL=ON
  quietly "$work/build/install.log" cmake --install "$work/build"
}
