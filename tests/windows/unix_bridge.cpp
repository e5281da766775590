// Test support for the Windows program under Wine: kestrix_unix_bridge.exe stands in for a
// Windows executable (ChromeDriver) and runs the Linux program named by KESTRIX_UNIX_BRIDGE_TARGET
// in its place, with the same arguments, so that the Windows program's browser login can drive
// the Linux Chromium.
//
// Wine starts a Linux executable when asked to, but hands back no process to wait for or to end.
// This program therefore stays between the two and lives exactly as long as the Linux program:
// it ends when that program ends, and when it is ended itself (the Windows program ends the job
// object it runs in), a small shell on the Linux side sees it gone and ends the Linux program
// together with everything that program started (its process group).
//
// Under Wine the Linux file system is drive Z:.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Runs the program (the arguments after the first two) in a process group of its own and writes
// that group's id to the file named by the second argument. The bridge touches the file named by
// the first argument every second while it lives; three seconds without a touch, and the program
// with its whole group is ended.
constexpr const wchar_t* kWatcherScript =
    L"beat=$1; pidfile=$2; shift 2; "
    L"setsid \"$@\" </dev/null & child=$!; "
    L"echo $child >\"$pidfile.new\" && mv \"$pidfile.new\" \"$pidfile\"; "
    L"( while [ $(( $(date +%s) - $(stat -c %Y \"$beat\" 2>/dev/null || echo 0) )) -lt 3 ]; "
    L"do sleep 0.5; done; kill -TERM -$child; sleep 2; kill -KILL -$child ) "
    L"</dev/null >/dev/null 2>&1 & watcher=$!; "
    L"wait $child; status=$?; kill $watcher 2>/dev/null; rm -f \"$beat\"; exit $status";

std::wstring widen(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    wide.data(), static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return wide;
}

std::wstring quote(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

std::string read_small_file(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  char buffer[512];
  DWORD read = 0;
  const bool ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr);
  CloseHandle(file);
  return ok ? std::string(buffer, read) : "";
}

// Creates the file or sets its modification time to now.
bool touch(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const bool ok = SetFileTime(file, nullptr, nullptr, &now);
  CloseHandle(file);
  return ok;
}

// True while the Linux process runs (exists and is no zombie).
bool alive(long pid) {
  const std::string stat = read_small_file(L"Z:\\proc\\" + std::to_wstring(pid) + L"\\stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace

int main() {
  const char* target = std::getenv("KESTRIX_UNIX_BRIDGE_TARGET");
  if (target == nullptr || *target == '\0') {
    std::fputs("KESTRIX_UNIX_BRIDGE_TARGET names no Linux program\n", stderr);
    return 2;
  }
  // Unix paths for the shell, the same files as Z: paths for this side.
  const std::wstring name = L"/tmp/kestrix-unix-bridge-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(GetTickCount64());
  const std::wstring beat = name + L".beat", pidfile = name + L".pid";
  const std::wstring windows_beat = L"Z:" + beat, windows_pidfile = L"Z:" + pidfile;
  if (!touch(windows_beat)) {
    std::fputs("not running under Wine: no Z:\\tmp\n", stderr);
    return 2;
  }

  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::wstring command = L"/bin/sh -c " + quote(kWatcherScript) + L" sh " + quote(beat) + L" " +
                         quote(pidfile) + L" " + quote(widen(target));
  for (int i = 1; i < argc; ++i) command += L" " + quote(argv[i]);
  LocalFree(argv);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(L"/bin/sh", command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    std::fprintf(stderr, "cannot start /bin/sh: error %lu\n", GetLastError());
    return 2;
  }
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  if (info.hThread != nullptr) CloseHandle(info.hThread);

  long child = 0;
  for (int i = 0; i < 200 && child <= 0; ++i) {
    child = std::atol(read_small_file(windows_pidfile).c_str());
    if (child <= 0) Sleep(50);
  }
  DeleteFileW(windows_pidfile.c_str());
  if (child <= 0) {
    std::fputs("the Linux program did not start\n", stderr);
    DeleteFileW(windows_beat.c_str());
    return 2;
  }
  for (int i = 1; alive(child); ++i) {
    Sleep(250);
    if (i % 4 == 0) touch(windows_beat);
  }
  DeleteFileW(windows_beat.c_str());
  return 0;
}
