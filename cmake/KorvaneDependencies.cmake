# Every dependency is a Debian package; targets link only what they use.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# The message path makes many small, short-lived allocations (JSON values, strings, coroutine
# frames, executor wrappers); mimalloc serves them at a fraction of glibc's cost. It replaces
# malloc for the whole process, so it is linked whether or not a symbol of it is used. The
# sanitizers bring their own allocator, so those builds keep the system one.
add_library(korvane_allocator INTERFACE)
add_library(korvane::allocator ALIAS korvane_allocator)
if(NOT KORVANE_SANITIZE)
  find_library(KORVANE_MIMALLOC_LIBRARY mimalloc REQUIRED)
  target_link_libraries(korvane_allocator INTERFACE
    "-Wl,--push-state,--no-as-needed" ${KORVANE_MIMALLOC_LIBRARY} "-Wl,--pop-state")
  # Its options are set by a static initialiser: compiled once, and linked as an object file into
  # every program, since nothing refers to it by name.
  add_library(korvane_allocator_options OBJECT ${CMAKE_SOURCE_DIR}/src/platform/allocator_options.cpp)
  target_sources(korvane_allocator INTERFACE $<TARGET_OBJECTS:korvane_allocator_options>)
else()
  # The sanitizers' options, linked the same way into every program.
  add_library(korvane_sanitizer_options OBJECT ${CMAKE_SOURCE_DIR}/src/platform/sanitizer_options.cpp)
  target_sources(korvane_allocator INTERFACE $<TARGET_OBJECTS:korvane_sanitizer_options>)
endif()
