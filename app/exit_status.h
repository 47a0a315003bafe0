#pragma once

namespace vistrel {

// Exit statuses of the Vistrel program.
// Every listed photo got its map (or, with --skip-existing, had a whole one).
constexpr int kVistrelAllMapsWritten = 0;
// At least one photo got no map or a map from a damaged file (unreadable, refused as too large,
// failed, sharing its map name with an earlier photo, map not written, not reached after a full
// disk stopped the batch), or there was nothing to do: nothing matched, a bad scale word, an
// output folder missing or not writable.
constexpr int kVistrelSomeFailed = 1;
// Bad use: missing arguments, an unknown option or a bad option value; the usage text is printed.
constexpr int kVistrelBadUse = 2;
// Added to the number of the signal (SIGINT, SIGTERM) that stopped the batch: 130, 143.
constexpr int kVistrelInterrupted = 128;
// The inference could not lay out its message buffer; the run stops at once (255 in the shell).
constexpr int kVistrelMessageLayoutFailed = -1;

}  // namespace vistrel
