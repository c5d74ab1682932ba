#pragma once
// Which processors a thread runs on: what the system allows it, where it runs now, how fast each
// processor can go, and keeping a thread to a few of them.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvane {

// The processors the calling thread may run on, in the system's numbering, ascending; empty when
// the system does not say.
std::vector<int> allowed_processors();

// The processor the calling thread runs on at this moment; none when the system does not say.
std::optional<int> current_processor();

// The highest clock the processor can reach, in kHz; none where the system does not publish it
// (a virtual machine, a system without frequency scaling).
std::optional<std::uint64_t> processor_top_khz(int processor);

// Keeps the calling thread to `processors` from now on. False when the system refused (then the
// thread runs where it did). A thread or program it starts would inherit the narrow set; the
// threads of start_thread go back to what it could use before (see below), and so do the child
// programs, whose one starting thread is such a thread.
bool keep_this_thread_on(std::span<const int> processors);

// What the calling thread could run on before keep_this_thread_on narrowed it; none when it never
// was narrowed.
std::optional<std::vector<int>> processors_before_narrowing();

// For a thread just started by a narrowed one: runs it on the processors its starter had before.
void undo_inherited_narrowing(const std::optional<std::vector<int>>& processors);

// Sets processors aside for one thread of the program (the event loop's); none ends that.
void reserve_processors(std::vector<int> processors);

// For a long-lived thread of ours that does heavy work or starts programs (the compute pool's, the
// one that starts child servers), before each piece of it: keeps the thread, and what it starts,
// off the reserved processors, or lets it back on them once none are. Costs a load when nothing
// changed.
void keep_off_reserved_processors();

}  // namespace korvane
