#pragma once

// The frame-rate count: loop iterations per second, measured over two half-second buckets, and
// the play time in whole seconds. The frame loop counts every iteration; the loop rate decides
// between the precise and the coarse frame pacing.

// Milliseconds in a second.
inline constexpr int SecondMs = 1000;

// Counts one loop iteration when count is non-zero, advances the play time (system value 29)
// by the whole seconds passed, records the milliseconds since the current second began (system
// value 30) and returns the loop rate, the iterations of the last two half-second buckets, which
// it also stores as system value 31. The times come from the frame-pacing clock; the first call
// starts both the bucket and the second.
int CountFrameRate(int count);

// Starts the count afresh: empty buckets, the next call takes the start times again.
void ResetFrameRateCount();
