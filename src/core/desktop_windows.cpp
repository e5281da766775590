// Desktop services on Windows, through the Win32 API. Texts cross the API as UTF-16 and are
// UTF-8 everywhere else in the program.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <conio.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/console_message_box.h"
#include "core/desktop.h"
#include "core/log.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
// Headers of older Windows SDKs lack this console mode bit; the guard keeps a header's own
// definition where there is one.
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace kestrix {

namespace {

// The prompt of the console pause, as the Chinese console's PAUSE command shows it.
constexpr const char* kPausePrompt = "请按任意键继续. . .";

// Converts in two calls: the first, without a buffer, returns the number of UTF-16 units needed,
// the second fills a string of that size. The length is passed explicitly, so no terminating zero
// is counted. The 3 bytes of "请" become 1 unit.
std::wstring widen(const std::string& text) {
  // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered before the
  // call.
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// The reverse of widen, with the same two calls. For CP_UTF8 the last two arguments, a replacement
// character and its flag, must be null.
std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                        nullptr, nullptr);
  return text;
}

// The system's description of an error code, e.g. "系统找不到指定的文件。".
std::string describe_error(DWORD code) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address here,
  // hence the cast of a pointer to this pointer and the LocalFree below.
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = length > 0 ? std::wstring(buffer, length) : std::wstring();
  if (buffer != nullptr) ::LocalFree(buffer);
  // System messages end in a line break, which would separate the text from the code appended
  // after it.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n')) {
    message.pop_back();
  }
  return narrow(message) + " (" + std::to_string(code) + ")";
}

// GetConsoleMode succeeds only on a console handle, so input redirected from a file or a pipe
// gives false.
bool has_console_input() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// Only OkCancel has a second button, which is why message_box looks at the user's choice for that
// style alone.
UINT message_box_flags(MessageBoxStyle style) {
  switch (style) {
    case MessageBoxStyle::Warning: return MB_OK | MB_ICONWARNING;
    case MessageBoxStyle::Error: return MB_OK | MB_ICONERROR;
    case MessageBoxStyle::Information: return MB_OK | MB_ICONINFORMATION;
    case MessageBoxStyle::OkCancel: return MB_OKCANCEL;
  }
  return MB_OK;
}

// Called by EnumWindows once per window. `param` carries the address of the vector in
// top_level_windows, and returning TRUE keeps the enumeration going.
BOOL CALLBACK collect_window(HWND window, LPARAM param) {
  auto* windows = reinterpret_cast<std::vector<WindowInfo>*>(param);
  DWORD process_id = 0;
  ::GetWindowThreadProcessId(window, &process_id);
  // The handle is kept as an integer; show_maximized casts it back.
  windows->push_back(WindowInfo{reinterpret_cast<std::uintptr_t>(window),
                                static_cast<long>(process_id)});
  return TRUE;
}

class WindowsDesktop final : public Desktop {
 public:
  bool message_box(const std::string& text, const std::string& caption,
                   MessageBoxStyle style) override {
    // A box blocks until someone closes it: an unattended run answers it from the environment.
    if (const auto answer = preset_message_box_answer()) {
      show_message_box_in_console(text, caption, style);
      // Styles with a single button return true whatever the preset answer is; for OkCancel the
      // answer decides.
      return style != MessageBoxStyle::OkCancel || *answer;
    }
    // The temporary wide strings live until the end of this statement, so their c_str() pointers
    // stay valid while the box is open.
    const int choice = ::MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(),
                                     message_box_flags(style));
    return style != MessageBoxStyle::OkCancel || choice == IDOK;
  }

  void open_url(const std::string& url) override {
    // Only web addresses: anything else (file:, custom schemes) would run whatever program
    // handles it.
    if (!is_web_address(url)) {
      KLOG_WARNING("不是网页地址，不打开：{}", url);
      return;
    }
    ::ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }

  void open_file(const std::string& path) override {
    ::ShellExecuteW(nullptr, L"open", widen(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }

  void pause() override {
    std::fputs(kPausePrompt, stdout);
    // The prompt has no line break, so without a flush it could stay in the buffer while the
    // program waits.
    std::fflush(stdout);
    // _getch takes one key without echo or Enter. It is skipped when input is redirected, where
    // nobody is there to press a key.
    if (has_console_input()) _getch();
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }

  bool can_wait_for_key() override { return has_console_input(); }

  std::string input_line(const std::string& prompt) override {
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    // ReadConsoleW fails on redirected input, so that is read as bytes through std::cin. getline
    // drops only the line feed, which leaves the carriage return of a Windows line ending to
    // remove.
    if (!has_console_input()) {
      std::string line;
      std::getline(std::cin, line);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // The console hands out UTF-16; read up to Enter.
    std::wstring line;
    wchar_t buffer[256];
    DWORD read = 0;
    // A long line arrives in pieces: 300 characters plus the line ending are 302 units, read as
    // 256 and then 46. The loop also ends when a read fails or returns nothing.
    while (::ReadConsoleW(input, buffer, 256, &read, nullptr) && read > 0) {
      line.append(buffer, read);
      if (line.find(L'\n') != std::wstring::npos) break;
    }
    // Cuts at the first CR or LF, so "abc\r\n" gives "abc". Converting only the whole line keeps a
    // surrogate pair together when it was split between two reads.
    const auto end = line.find_first_of(L"\r\n");
    if (end != std::wstring::npos) line.resize(end);
    return narrow(line);
  }

  // Win32 takes one command line, not an argument list, so each argument is quoted before joining.
  // The program comes first because it is the child's argv[0]; it is also passed separately, so no
  // search path is used to find it.
  void start_program(const std::string& exe, const std::vector<std::string>& args,
                     bool wait) override {
    const std::wstring application = widen(exe);
    std::string line = quote_windows_argument(exe);
    for (const auto& arg : args) line += " " + quote_windows_argument(arg);
    // Not const, because CreateProcessW may write into the command line.
    std::wstring command_line = widen(line);

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                          nullptr, nullptr, &startup, &process)) {
      throw std::runtime_error("cannot start program " + exe + ": " +
                               describe_error(::GetLastError()));
    }
    // Closing the two handles below doesn't end the program; it only gives up this process's
    // references to it.
    if (wait) ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }

  void set_clipboard(const std::string& text) override {
    const std::wstring wide = widen(text);
    // The extra unit is the terminating zero that CF_UNICODETEXT requires: "ab" takes 3 units, 6
    // bytes.
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    // The clipboard takes only movable global memory, which has to be locked to get an address to
    // write to.
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (memory == nullptr) return;
    void* target = ::GlobalLock(memory);
    if (target == nullptr) {
      ::GlobalFree(memory);
      return;
    }
    std::memcpy(target, wide.c_str(), bytes);
    ::GlobalUnlock(memory);
    // Fails while another program has the clipboard open. The memory still belongs to this
    // function then, so it is freed here.
    if (!::OpenClipboard(nullptr)) {
      ::GlobalFree(memory);
      return;
    }
    ::EmptyClipboard();
    // On success the clipboard owns the memory.
    if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) ::GlobalFree(memory);
    ::CloseClipboard();
  }

  long current_process_id() override { return static_cast<long>(::GetCurrentProcessId()); }

  long parent_process_id(long pid) override {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
      throw std::runtime_error("cannot list processes: " + describe_error(::GetLastError()));
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the structure's size is set first.
    entry.dwSize = sizeof(entry);
    // Kept apart from `parent`, because 0 can be a real parent id and so can't stand for "not
    // found".
    bool found = false;
    long parent = 0;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
      if (static_cast<long>(entry.th32ProcessID) == pid) {
        found = true;
        parent = static_cast<long>(entry.th32ParentProcessID);
        break;
      }
    }
    ::CloseHandle(snapshot);
    // Thrown only after the snapshot is closed, so a missing process leaks no handle.
    if (!found) throw std::runtime_error("process " + std::to_string(pid) + " does not exist");
    return parent;
  }

  std::vector<WindowInfo> top_level_windows() override {
    std::vector<WindowInfo> windows;
    ::EnumWindows(collect_window, reinterpret_cast<LPARAM>(&windows));
    return windows;
  }

  void show_maximized(const WindowInfo& window) override {
    ::ShowWindow(reinterpret_cast<HWND>(window.handle), SW_MAXIMIZE);
  }

  bool is_windows() const override { return true; }
};

}  // namespace

std::unique_ptr<Desktop> make_platform_desktop() { return std::make_unique<WindowsDesktop>(); }

void enable_console_colors() {
  ::SetConsoleOutputCP(CP_UTF8);
  // Each stream is handled on its own, since one may be redirected while the other is a console.
  // GetConsoleMode fails for a redirected stream, which is then left alone.
  for (const DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(stream);
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode)) {
      ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
  }
}

}  // namespace kestrix
