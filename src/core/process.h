// The program as a process: its standard streams at start-up, and what happens when it is
// interrupted (Ctrl-C) or told to end (SIGTERM) while it still owns a browser or has changed the
// terminal's settings.
#pragma once

#include <functional>

namespace kestrix {

// Opens the null device on every standard descriptor (0, 1, 2) that is closed, so that no file
// the program opens later takes its place and receives console text. Call it first thing.
void open_missing_standard_streams();

// Hands the memory that the process has freed back to the system where the C library keeps it
// (Linux: the free pages of every thread's heap). For a short-lived thread that ends after
// allocating much, such as a usage counter: its heap would otherwise keep those pages for the
// rest of the run. Nothing to do on Windows.
void return_freed_memory();

// Catches SIGINT and SIGTERM (POSIX) or Ctrl-C and Ctrl-Break (Windows console): the registered
// clean-ups run once, the most recently added first, then the process ends with the platform's
// status for that interruption (128 + the signal number on POSIX). Call it once at start-up,
// before any thread is started.
void install_interrupt_handling();

// Adds a clean-up for an interruption; returns its id for remove_interrupt_cleanup. Clean-ups
// run on a thread of their own while the rest of the program may still be running, so they
// must be safe to call at any moment, and must not take long.
int add_interrupt_cleanup(std::function<void()> cleanup);
void remove_interrupt_cleanup(int id);

// Ends the process at once with `status`, after flushing the C streams: no static destructor
// and no library's exit handler runs, so threads still at work can neither use what those
// would tear down nor hold a lock that the exit waits for.
[[noreturn]] void end_process_now(int status);

// Whether an interruption is being handled: its clean-ups have started and the process is about
// to end with the interruption's status. Work that fails from then on (a browser whose driver the
// clean-ups ended) fails because of that, not on its own, and must not be reported as a failure.
bool interruption_in_progress() noexcept;

// For a thread whose work an interruption cut short: waits for the interruption's handling to end
// the process, and does nothing else meanwhile (no message, no pause, no page). Never returns.
[[noreturn]] void wait_for_interrupted_end();

// Runs the registered clean-ups as an interruption would (once; later calls do nothing).
// Exposed for the interruption handlers of each platform.
void run_interrupt_cleanups() noexcept;

}  // namespace kestrix
