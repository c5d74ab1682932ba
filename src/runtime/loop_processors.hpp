#pragma once
// The processors the application's event loop keeps to.
//
// A thread asleep in the loop is woken by the kernel on the processor of whoever woke it, most
// often the MCP client that has just sent a request. That client goes on computing after its
// write, and the loop is not let in before it: measured here, the loop waited a median 0.3 ms for
// the client's processor on every proxied request, more than the proxy's own work on it. Kept to
// processors of its own, the loop is woken where it last ran, which is free and still holds its
// caches. Two of them rather than one, so that a program busy on one does not hold the loop;
// among the fastest, so that on a processor of fast and slow cores the loop gets a fast one; and
// the threads of ours that work hard or start programs keep off them (keep_off_reserved_processors):
// the compute pool's, and the child servers, which the kernel would otherwise bring beside the loop
// that reads them. Only on a machine of six processors or more, so that the pool keeps four.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvane {

inline constexpr std::size_t kLoopProcessors = 2;
inline constexpr std::size_t kFewestProcessorsForOwnLoop = 6;

struct ProcessorFacts {
  int number = 0;
  std::optional<std::uint64_t> top_khz;  // none when the system does not publish it
};

// The processors to keep the loop to, ascending: the one it runs on (when that is among the
// fastest) and the next of the fastest after it; none to leave it where the system puts it.
std::vector<int> choose_loop_processors(std::span<const ProcessorFacts> allowed, std::optional<int> current);

// Keeps the calling thread (the loop's) to the processors chosen for it, as far as the system
// lets it, and sets them aside from our other heavy threads until the claim goes (when the loop
// ends).
class LoopProcessorsClaim {
 public:
  LoopProcessorsClaim();
  LoopProcessorsClaim(const LoopProcessorsClaim&) = delete;
  LoopProcessorsClaim& operator=(const LoopProcessorsClaim&) = delete;
  ~LoopProcessorsClaim();

 private:
  bool reserved_ = false;
};

}  // namespace korvane
