// Standard streams and console interruptions on Windows.
#include <windows.h>

#include <cstdio>

#include "core/process.h"

namespace kestrix {
namespace {

BOOL WINAPI on_console_control(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    run_interrupt_cleanups();
  }
  // Not handled: the default handler then ends the process with its usual status.
  return FALSE;
}

}  // namespace

// The C runtime keeps descriptors 0-2 for the standard streams even when the process has no
// handle behind them, so a file opened later never takes their place: nothing to do.
void open_missing_standard_streams() {}

void return_freed_memory() {}

void install_interrupt_handling() { ::SetConsoleCtrlHandler(on_console_control, TRUE); }

// Not _Exit: that still detaches the C runtime, which can wait forever for a stream lock that
// another thread held when it was stopped.
void end_process_now(int status) {
  std::fflush(nullptr);
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  for (;;) ::Sleep(INFINITE);  // TerminateProcess on the current process does not return
}

}  // namespace kestrix
