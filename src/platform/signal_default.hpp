#pragma once
// Ends the process the way a signal would have without our handler. Async-signal-safe.

namespace korvane {

// Restores the default action of `number`, unblocks it and raises it again.
void end_with_default_action(int number) noexcept;

}  // namespace korvane
