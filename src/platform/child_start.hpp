#pragma once
// The start of one child on the calling thread; child_spawn.cpp calls it from the thread that
// starts every child.
#include <cstddef>
#include <expected>
#include <functional>

#include "platform/child_spawn.hpp"

namespace korvane {

// The stack a child runs on until it execs: the child shares the program's memory up to then,
// so it cannot use the starting thread's stack. One serves every start of a thread.
struct ChildStack {
  void* base = nullptr;
  std::size_t size = 0;
};
std::expected<ChildStack, int> make_child_stack();

// Starts the child as spawn_child describes and calls `started` with its pid, both with every
// signal blocked on this thread. The pid or the errno.
std::expected<pid_t, int> start_child(const ChildSpawn& spawn, ChildStack stack,
                                      const std::function<void(pid_t)>& started);

}  // namespace korvane
