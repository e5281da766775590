# Sourced by the scripts that configure a build: when ccache is installed, every compiler call
# goes through it, with this checkout as the base directory, so that a second build of the same
# code, in this folder or in another clone, takes its objects from the cache. CMake reads these
# variables when it first configures a build folder.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(pwd -P)}
fi

# The build folders are generated for Ninja. One that an older checkout configured for another
# generator is configured afresh, or CMake would refuse it.
for dir in build build-debug build-asan build-tsan build-fuzz build-windows; do
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
done
