// Message boxes that nobody can answer. A box of the Windows program blocks until someone
// closes it, and a run from the Task Scheduler or a test has no one to: there the environment
// setting KESTRIX_MESSAGE_BOX_ANSWER ("ok" or "cancel") answers every box instead, and the box is
// written to the console, framed the way the POSIX desktop draws boxes in the terminal, and to
// the log rather than shown.
#pragma once

#include <optional>
#include <string>

#include "core/desktop.h"

namespace kestrix {

inline constexpr const char* kMessageBoxAnswerVariable = "KESTRIX_MESSAGE_BOX_ANSWER";

// The answer that KESTRIX_MESSAGE_BOX_ANSWER gives: true for "ok", false for "cancel", none when
// it is unset or holds anything else.
std::optional<bool> preset_message_box_answer();

// The box as the console shows it: the caption in the top border, one row per text line, each
// line ending with "\n".
std::string framed_message_box(const std::string& text, const std::string& caption);

// Writes the framed box to standard error and the box's text to the log file, at the level of
// its style (information, warning or error).
void show_message_box_in_console(const std::string& text, const std::string& caption,
                                 MessageBoxStyle style);

}  // namespace kestrix
