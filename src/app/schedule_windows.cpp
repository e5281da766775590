// The daily run on Windows: a task in the root folder of the Task Scheduler, made through its COM
// interface (ITaskService), with a daily trigger and one action that starts this program. The
// program's path, its arguments and its working folder are separate properties of the action,
// so no command line is put together and read back by a shell. The task runs only while the user
// is logged on, so no password is stored.
#include <windows.h>

#include <oleauto.h>
#include <taskschd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "app/schedule.h"
#include "core/files.h"

namespace kestrix {
namespace {

class ScheduleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::wstring wide(const std::string& text) { return utf8_path(text).wstring(); }
std::string narrow(const wchar_t* text) { return text == nullptr ? "" : path_text(std::filesystem::path(text)); }

// An interface pointer released when it goes out of scope.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// A BSTR freed when it goes out of scope.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::string& text) : b_(::SysAllocString(wide(text).c_str())) {
    if (b_ == nullptr) throw ScheduleError("内存不足");
  }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { ::SysFreeString(b_); }
  BSTR get() const { return b_; }
  BSTR* out() { return &b_; }
  std::string text() const { return narrow(b_); }

 private:
  BSTR b_ = nullptr;
};

std::string hresult_text(HRESULT hr) {
  wchar_t* message = nullptr;
  ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
  std::string text = narrow(message);
  if (message != nullptr) ::LocalFree(message);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text.empty() ? fmt::format("0x{:08X}", static_cast<unsigned long>(hr))
                      : fmt::format("{}（0x{:08X}）", text, static_cast<unsigned long>(hr));
}

void check(HRESULT hr, const char* what) {
  if (FAILED(hr)) throw ScheduleError(fmt::format("{}：{}", what, hresult_text(hr)));
}

// COM for the calling thread, for as long as this lives.
class ComApartment {
 public:
  ComApartment() {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (hr == RPC_E_CHANGED_MODE) return;  // already initialised otherwise: usable as it is
    check(hr, "无法初始化COM");
    owned_ = true;
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (owned_) ::CoUninitialize();
  }

 private:
  bool owned_ = false;
};

// The Task Scheduler of this user's session and its root folder.
struct Scheduler {
  ComApartment apartment;
  Com<ITaskService> service;
  Com<ITaskFolder> root;

  Scheduler() {
    check(::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                             reinterpret_cast<void**>(service.out())),
          "无法使用任务计划程序");
    VARIANT empty;
    ::VariantInit(&empty);
    check(service->Connect(empty, empty, empty, empty), "无法连接任务计划程序");
    Bstr path("\\");
    check(service->GetFolder(path.get(), root.out()), "无法打开任务计划程序库");
  }
};

// A daily trigger's start: today's date (the task starts on the first such time from now on)
// at the chosen time, local time, as the Task Scheduler writes it.
std::string start_boundary(const ScheduleTime& time) {
  SYSTEMTIME today{};
  ::GetLocalTime(&today);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:00", today.wYear, today.wMonth, today.wDay, time.hour,
                     time.minute);
}

void register_task(const ScheduleTime& time, const std::string& folder, const std::string& program,
                   bool* replaced) {
  Scheduler scheduler;
  const Bstr name(windows_task_name(folder));
  {
    Com<IRegisteredTask> existing;
    *replaced = SUCCEEDED(scheduler.root->GetTask(name.get(), existing.out()));
  }

  Com<ITaskDefinition> task;
  check(scheduler.service->NewTask(0, task.out()), "无法新建任务");

  Com<IRegistrationInfo> info;
  check(task->get_RegistrationInfo(info.out()), "无法设置任务说明");
  const Bstr description("kestrix daily run for " + folder);
  check(info->put_Description(description.get()), "无法设置任务说明");

  // Optional refinements: a Task Scheduler that lacks one still runs the task.
  Com<IPrincipal> principal;
  if (SUCCEEDED(task->get_Principal(principal.out()))) principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN);
  Com<ITaskSettings> settings;
  if (SUCCEEDED(task->get_Settings(settings.out()))) {
    settings->put_MultipleInstances(TASK_INSTANCES_IGNORE_NEW);
    settings->put_StartWhenAvailable(VARIANT_TRUE);
    settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE);
    settings->put_StopIfGoingOnBatteries(VARIANT_FALSE);
  }

  Com<ITriggerCollection> triggers;
  check(task->get_Triggers(triggers.out()), "无法设置任务的触发器");
  Com<ITrigger> trigger;
  check(triggers->Create(TASK_TRIGGER_DAILY, trigger.out()), "无法新建每日触发器");
  Com<IDailyTrigger> daily;
  check(trigger->QueryInterface(IID_IDailyTrigger, reinterpret_cast<void**>(daily.out())), "无法新建每日触发器");
  check(daily->put_DaysInterval(1), "无法设置每日触发器");
  const Bstr start(start_boundary(time));
  check(daily->put_StartBoundary(start.get()), "无法设置每日触发器的时间");

  Com<IActionCollection> actions;
  check(task->get_Actions(actions.out()), "无法设置任务的操作");
  Com<IAction> action;
  check(actions->Create(TASK_ACTION_EXEC, action.out()), "无法新建启动程序的操作");
  Com<IExecAction> exec;
  check(action->QueryInterface(IID_IExecAction, reinterpret_cast<void**>(exec.out())), "无法新建启动程序的操作");
  const Bstr path(program), arguments(windows_task_arguments(folder)), directory(folder);
  check(exec->put_Path(path.get()), "无法设置要启动的程序");
  check(exec->put_Arguments(arguments.get()), "无法设置程序的参数");
  check(exec->put_WorkingDirectory(directory.get()), "无法设置程序的起始目录");

  VARIANT empty;
  ::VariantInit(&empty);
  Com<IRegisteredTask> registered;
  check(scheduler.root->RegisterTaskDefinition(name.get(), task.get(), TASK_CREATE_OR_UPDATE, empty, empty,
                                               TASK_LOGON_INTERACTIVE_TOKEN, empty, registered.out()),
        "任务计划程序拒绝了该任务");
}

}  // namespace

int schedule_daily_run(const ScheduleTime& time, const std::string& folder, const std::string& program) {
  if (folder.find_first_of("\"\r\n") != std::string::npos) {
    std::fprintf(stderr, "目录的路径中含有引号或换行符，无法设置每日运行：%s\n", folder.c_str());
    return 255;
  }
  try {
    bool replaced = false;
    register_task(time, folder, program, &replaced);
    const std::string name = windows_task_name(folder);
    std::printf(
        "已设置每天 %02d:%02d 在目录 %s 中无人值守运行小助手：任务计划程序中的任务 %s%s\n"
        "查看：打开“任务计划程序”（taskschd.msc），在“任务计划程序库”中找到 %s，或运行 schtasks /query /tn \"%s\" /v\n",
        time.hour, time.minute, folder.c_str(), name.c_str(), replaced ? "（替换了该目录原有的任务）" : "",
        name.c_str(), name.c_str());
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "设置每日运行失败：%s\n", e.what());
    return 1;
  }
}

int unschedule_daily_run(const std::string& folder) {
  try {
    Scheduler scheduler;
    const std::string name = windows_task_name(folder);
    const Bstr task_name(name);
    const HRESULT hr = scheduler.root->DeleteTask(task_name.get(), 0);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
      std::printf("目录 %s 没有设置每日运行，无需取消\n", folder.c_str());
    } else {
      check(hr, "无法删除任务");
      std::printf("已取消目录 %s 的每日运行：删除了任务计划程序中的任务 %s\n", folder.c_str(), name.c_str());
    }
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "取消每日运行失败：%s\n", e.what());
    return 1;
  }
}

namespace {

// The text of the first <name> element of a task's XML, its character references resolved ("" when
// it has none).
std::string element_text(const std::string& xml, const std::string& name) {
  const std::string open = "<" + name + ">";
  const std::size_t start = xml.find(open);
  if (start == std::string::npos) return "";
  const std::size_t end = xml.find("</" + name + ">", start);
  if (end == std::string::npos) return "";
  const std::string raw = xml.substr(start + open.size(), end - start - open.size());
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const std::size_t semicolon = raw[i] == '&' ? raw.find(';', i) : std::string::npos;
    if (semicolon == std::string::npos) {
      text += raw[i];
      continue;
    }
    const std::string entity = raw.substr(i + 1, semicolon - i - 1);
    if (entity == "amp") text += '&';
    else if (entity == "lt") text += '<';
    else if (entity == "gt") text += '>';
    else if (entity == "quot") text += '"';
    else if (entity == "apos") text += '\'';
    else if (entity.size() > 1 && entity[0] == '#') {
      const unsigned long code = entity[1] == 'x' ? std::stoul(entity.substr(2), nullptr, 16) : std::stoul(entity.substr(1));
      std::wstring character;
      if (code > 0xFFFF) {  // a surrogate pair in UTF-16
        character += static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10));
        character += static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        character += static_cast<wchar_t>(code);
      }
      text += narrow(character.c_str());
    } else {
      text += raw.substr(i, semicolon - i + 1);
    }
    i = semicolon;
  }
  return text;
}

}  // namespace

std::optional<ScheduledTask> find_scheduled_task(const std::string& folder) {
  Scheduler scheduler;
  ScheduledTask found;
  found.name = windows_task_name(folder);
  const Bstr name(found.name);
  Com<IRegisteredTask> registered;
  const HRESULT hr = scheduler.root->GetTask(name.get(), registered.out());
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return std::nullopt;
  check(hr, "无法读取任务");
  // The task as the Task Scheduler stores it: its XML, which every version of the interface gives.
  Bstr xml;
  check(registered->get_Xml(xml.out()), "无法读取任务的内容");
  found.xml = xml.text();
  found.description = element_text(found.xml, "Description");
  found.program = element_text(found.xml, "Command");
  found.arguments = element_text(found.xml, "Arguments");
  found.working_directory = element_text(found.xml, "WorkingDirectory");
  found.start_boundary = element_text(found.xml, "StartBoundary");
  const std::string interval = element_text(found.xml, "DaysInterval");
  if (found.xml.find("<ScheduleByDay>") != std::string::npos) found.days_interval = interval.empty() ? 1 : std::stoi(interval);
  return found;
}

}  // namespace kestrix
