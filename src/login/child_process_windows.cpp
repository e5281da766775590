// Child processes on Windows: CreateProcessW inside a job object that ends every process in it
// when the job is terminated or its last handle closes, so that ending ChromeDriver also ends the
// browser it started, even when this program itself ends first.
//
// free_loopback_port() uses Winsock: the program must link ws2_32.
#include <windows.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/desktop.h"
#include "login/child_process.h"

namespace kestrix {

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) throw ChildProcessError("not valid UTF-8: " + text);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      wide.data(), length);
  return wide;
}

std::wstring command_line(const std::string& program, const std::vector<std::string>& args) {
  std::string line = quote_windows_argument(program);
  for (const auto& arg : args) line += " " + quote_windows_argument(arg);
  return widen(line);
}

std::string last_error_text(DWORD code) {
  char* buffer = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length > 0 ? std::string(buffer, length) : "error " + std::to_string(code);
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A handle closed when it goes out of scope unless released.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  HANDLE handle_;
};

// A job that kills its processes when its last handle closes; null when jobs are unavailable.
HANDLE make_kill_on_close_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

HANDLE open_null_device() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inheritable, OPEN_EXISTING, 0, nullptr);
}

// An inheritable copy of this process's standard handle, or null when it has none.
HANDLE inheritable_copy(DWORD which) {
  HANDLE source = GetStdHandle(which);
  if (source == nullptr || source == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// The attribute list that limits what the child inherits to exactly `handles`.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      throw ChildProcessError("cannot prepare the child's handles: " +
                              last_error_text(GetLastError()));
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      throw ChildProcessError("cannot prepare the child's handles: " +
                              last_error_text(GetLastError()));
    }
  }
  ~InheritList() { DeleteProcThreadAttributeList(list_); }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

void add_unique(std::vector<HANDLE>& handles, HANDLE handle) {
  for (HANDLE known : handles) {
    if (known == handle) return;
  }
  handles.push_back(handle);
}

}  // namespace

ChildProcess ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                                 bool keep_output, bool /*own_temp_dir*/) {
  std::wstring application = widen(program);
  std::wstring line = command_line(program, args);

  OwnedHandle null_device(open_null_device());
  if (!null_device.valid()) {
    throw ChildProcessError("cannot open NUL: " + last_error_text(GetLastError()));
  }
  OwnedHandle output(keep_output ? inheritable_copy(STD_OUTPUT_HANDLE) : nullptr);
  OwnedHandle error(keep_output ? inheritable_copy(STD_ERROR_HANDLE) : nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device.get();
  startup.StartupInfo.hStdOutput = output.valid() ? output.get() : null_device.get();
  startup.StartupInfo.hStdError = error.valid() ? error.get() : null_device.get();

  std::vector<HANDLE> inherited;
  add_unique(inherited, startup.StartupInfo.hStdInput);
  add_unique(inherited, startup.StartupInfo.hStdOutput);
  add_unique(inherited, startup.StartupInfo.hStdError);
  InheritList inherit_list(inherited);
  startup.lpAttributeList = inherit_list.get();

  OwnedHandle job(make_kill_on_close_job());
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr, nullptr,
                      &startup.StartupInfo, &info)) {
    throw ChildProcessError("cannot start " + program + ": " + last_error_text(GetLastError()));
  }
  OwnedHandle thread(info.hThread);
  // Started suspended so that it is inside the job before it can start anything itself. Where
  // the job cannot be used (a parent job that forbids it), the process runs without one.
  if (job.valid() && !AssignProcessToJobObject(job.get(), info.hProcess)) {
    CloseHandle(job.release());
  }
  ResumeThread(thread.get());

  ChildProcess child;
  child.pid_ = info.dwProcessId;
  child.process_handle_ = info.hProcess;
  child.job_handle_ = job.release();
  return child;
}

bool ChildProcess::running() const {
  if (!owned()) return false;
  return WaitForSingleObject(static_cast<HANDLE>(process_handle_), 0) == WAIT_TIMEOUT;
}

void ChildProcess::kill(std::chrono::milliseconds grace) {
  if (!owned()) return;
  HANDLE process = static_cast<HANDLE>(process_handle_);
  HANDLE job = static_cast<HANDLE>(job_handle_);
  // A console program without a window has no polite way to be asked to end: terminate the
  // whole job (or the process alone when it has none) and wait for it to be gone.
  if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT || job != nullptr) {
    if (job != nullptr) {
      TerminateJobObject(job, 1);
    } else {
      TerminateProcess(process, 1);
    }
  }
  const auto wait_ms = static_cast<DWORD>(grace.count() > 0 ? grace.count() : 0);
  WaitForSingleObject(process, wait_ms);
  CloseHandle(process);
  if (job != nullptr) CloseHandle(job);
  release();
}

int free_loopback_port() {
  static std::once_flag winsock_started;
  static bool winsock_ready = false;
  std::call_once(winsock_started, [] {
    WSADATA data;
    winsock_ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  if (!winsock_ready) throw ChildProcessError("cannot start Winsock");

  SOCKET sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock == INVALID_SOCKET) {
    throw ChildProcessError("cannot open a socket: error " + std::to_string(WSAGetLastError()));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int length = sizeof address;
  if (bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = WSAGetLastError();
    closesocket(sock);
    throw ChildProcessError("cannot bind a loopback port: error " + std::to_string(error));
  }
  closesocket(sock);
  return ntohs(address.sin_port);
}

}  // namespace kestrix
