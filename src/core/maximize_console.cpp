/*
 * Finds the console window by walking from the current process up through its parents and matching
 * that chain against the owners of the top-level windows.
 */
#include "core/maximize_console.h"

#include <algorithm>
#include <thread>

namespace kestrix {

std::vector<long> ancestry_chain(Desktop& desktop, long pid) {
  std::vector<long> chain{pid};
  while (true) {
    long parent = 0;
    try {
      parent = desktop.parent_process_id(chain.back());
    } catch (...) {
      break;
    }
    // A process that names itself as parent, or ids that form a loop, would otherwise keep this
    // going for ever.
    if (std::find(chain.begin(), chain.end(), parent) != chain.end()) break;
    chain.push_back(parent);
  }
  return chain;
}

std::optional<WindowInfo> choose_console_window(const std::vector<long>& chain,
                                                const std::vector<WindowInfo>& windows) {
  std::optional<WindowInfo> chosen;
  // One past the last position, so the first match is taken. With chain {40, 30, 20} and windows
  // owned by 20, 40 and 30, the positions are 2, 0 and 1: 20 is chosen, 40 replaces it, 30 is
  // passed over.
  std::size_t chosen_position = chain.size();
  for (const auto& window : windows) {
    const auto found = std::find(chain.begin(), chain.end(), window.process_id);
    if (found == chain.end()) continue;
    const auto position = static_cast<std::size_t>(found - chain.begin());
    // "<=": a later window of the same process replaces an earlier one.
    if (position <= chosen_position) {
      chosen = window;
      chosen_position = position;
    }
  }
  return chosen;
}

void maximize_console() {
  std::thread([] {
    try {
      // Held for the whole block, since the reference below points to the object it owns.
      const std::shared_ptr<Desktop> held = desktop();
      Desktop& services = *held;
      const auto chain = ancestry_chain(services, services.current_process_id());
      if (const auto window = choose_console_window(chain, services.top_level_windows())) {
        services.show_maximized(*window);
      }
    } catch (...) {
      // The maximisation is a convenience: a failure ends it without a word.
    }
  }).detach();
}

}  // namespace kestrix
