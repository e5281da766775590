// Maximises the console window that runs the program, in the background, at start-up.
#pragma once

#include <optional>
#include <vector>

#include "core/desktop.h"

namespace kestrix {

// The ancestry chain of `pid`: `pid` itself, its parent, the parent's parent and so on, ending
// when a parent can't be looked up (that process no longer exists) or when a process names
// itself or an earlier entry of the chain as its parent.
std::vector<long> ancestry_chain(Desktop& desktop, long pid);

// The window to maximise: among the windows owned by a process of `chain`, the one of the
// process nearest the start of the chain; when that process owns several, the one enumerated
// last. Nothing when no window belongs to the chain.
std::optional<WindowInfo> choose_console_window(const std::vector<long>& chain,
                                                const std::vector<WindowInfo>& windows);

// Starts the maximisation on a background thread that the process doesn't wait for and
// returns at once. Any failure of the process or window queries silently ends that work.
void maximize_console();

}  // namespace kestrix
