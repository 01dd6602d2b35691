// One run of a program under test: start it, execute the dialog steps, answer
// its message boxes, wait for its end (or end it when its time is up).
#include "session.h"

#include <algorithm>
#include <vector>

#include "open_files.h"
#include "window_probe.h"

namespace mlxauto {
namespace {

constexpr DWORD kPollMs = 3;
constexpr UINT kCodePage = 932;
constexpr UINT kTerminatedExitCode = 0xDEAD;

std::string Narrow(const wchar_t* text, int length) {
  if (length <= 0) return {};
  int size = WideCharToMultiByte(kCodePage, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(kCodePage, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

std::string StepName(const Step& step) {
  static const char* const kNames[] = {"wait",  "settext", "click", "gettext",     "checked",
                                       "items", "select",  "drop",  "close",       "closewindow",
                                       "press", "controls"};
  return std::string(kNames[static_cast<int>(step.kind)]) + " " + std::to_string(step.control);
}

bool IsRead(const Step& step) {
  return step.kind == Step::Kind::GetText || step.kind == Step::Kind::Checked ||
         step.kind == Step::Kind::Items || step.kind == Step::Kind::Controls;
}

struct ControlList {
  HWND parent;
  std::vector<HWND> controls;
};

// The direct children of a dialog, in Z order (a combo box's own edit field
// and the like are left out).
BOOL CALLBACK CollectControl(HWND window, LPARAM param) {
  auto* list = reinterpret_cast<ControlList*>(param);
  if (GetParent(window) == list->parent) list->controls.push_back(window);
  return TRUE;
}

}  // namespace

struct Session::SendJob {
  HWND window;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  bool wide;
  UINT timeout_ms;
  std::string buffer;  // owned here: the worker may outlive the wait
  bool lparam_is_buffer;
  DWORD_PTR result = 0;
  LRESULT sent = 0;

  static DWORD WINAPI Work(LPVOID param) {
    auto* job = static_cast<SendJob*>(param);
    LPARAM lparam = job->lparam_is_buffer ? reinterpret_cast<LPARAM>(job->buffer.data()) : job->lparam;
    job->sent = job->wide
        ? SendMessageTimeoutW(job->window, job->message, job->wparam, lparam, SMTO_NORMAL, job->timeout_ms, &job->result)
        : SendMessageTimeoutA(job->window, job->message, job->wparam, lparam, SMTO_NORMAL, job->timeout_ms, &job->result);
    return 0;
  }
};

void Session::Problem(std::string text) { report_.problems.push_back(std::move(text)); }

bool Session::Expired() const { return GetTickCount() - start_tick_ >= static_cast<DWORD>(request_.timeout_ms); }

DWORD Session::RemainingMs() const {
  DWORD used = GetTickCount() - start_tick_;
  DWORD limit = static_cast<DWORD>(request_.timeout_ms);
  return used >= limit ? 1 : limit - used;
}

// With children followed, a process that starts a child and ends at once
// must not end the run before the child is known: the ending is seen first,
// then a snapshot is taken, which holds every child started before it.
bool Session::Running() {
  if (!request_.follow_children) return processes_.RootRunning();
  if (processes_.AnyRunning()) return true;
  processes_.DiscoverChildren();
  return processes_.AnyRunning();
}

template <typename Done>
bool Session::WaitUntil(Done done) {
  for (;;) {
    Poll();
    if (done()) return true;
    if (!Running() || Expired()) {
      Poll();
      return done();
    }
    Sleep(kPollMs);
  }
}

bool Session::Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, bool wide,
                   DWORD_PTR* result, std::string* buffer) {
  auto* job = new SendJob{window, message, wparam, lparam, wide, RemainingMs(),
                          buffer ? *buffer : std::string(), buffer != nullptr};
  HANDLE thread = CreateThread(nullptr, 0, SendJob::Work, job, 0, nullptr);
  if (!thread) {
    delete job;
    Problem("CreateThread failed");
    return false;
  }
  WaitUntil([thread] { return WaitForSingleObject(thread, 0) == WAIT_OBJECT_0; });
  // The target ended or the time is up: the send gives up soon after.
  bool finished = WaitForSingleObject(thread, 1000) == WAIT_OBJECT_0;
  CloseHandle(thread);
  if (!finished) return false;  // `job` is left to the worker on purpose
  bool ok = job->sent != 0;
  if (result) *result = job->result;
  if (buffer) *buffer = std::move(job->buffer);
  delete job;
  return ok;
}

Session::Reply& Session::NewReply() { return replies_.emplace_back(); }

bool Session::Arrived(const Reply& reply) {
  // SendMessageCallback's replies are handed over inside PeekMessage.
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  return reply.arrived;
}

void CALLBACK Session::OnReply(HWND, UINT, ULONG_PTR data, LRESULT result) {
  auto* slot = reinterpret_cast<Reply*>(data);
  slot->result = result;
  slot->arrived = true;
}

bool Session::Deliver(HWND window, UINT message, WPARAM wparam, LPARAM lparam, Reply& reply) {
  if (!SendMessageCallbackA(window, message, wparam, lparam, OnReply, reinterpret_cast<ULONG_PTR>(&reply))) {
    DWORD_PTR result = 0;
    reply.arrived = Send(window, message, wparam, lparam, false, &result);
    reply.result = static_cast<LRESULT>(result);
    return reply.arrived;
  }
  return WaitUntil([&] { return Arrived(reply); });
}

// Every watched process is asked, the one showing the box and the others:
// a launcher waiting for the interpreter has done all its file work.
void Session::ListOpenFiles(Box& box, int box_number) {
  const std::vector<HANDLE> handles = processes_.Handles();
  for (size_t i = 0; i < handles.size(); ++i) {
    std::vector<std::string> paths;
    if (!mlxauto::ListOpenFiles(handles[i], paths)) {
      if (i == 0 || box.process == static_cast<int>(i))
        Problem("box " + std::to_string(box_number) + ": the open files of process " + std::to_string(i) +
                " could not be listed");
      continue;
    }
    for (std::string& path : paths) box.open_files.push_back({static_cast<int>(i), std::move(path)});
  }
}

void Session::AnswerBox(HWND window) {
  const bool after_step = step_finished_ && step_finished_();
  Box box = DescribeBox(window);
  box.process = processes_.IndexOf(ProcessOfWindow(window));
  box.step = steps_done_ + (after_step ? 1 : 0);
  int box_number = static_cast<int>(report_.boxes.size()) + 1;
  if (request_.list_open_files) ListOpenFiles(box, box_number);
  auto has = [&box](int id) { return std::find(box.buttons.begin(), box.buttons.end(), id) != box.buttons.end(); };

  int wanted = static_cast<int>(Button::Ok);
  bool asked = next_answer_ < request_.answers.size();
  if (asked) wanted = request_.answers[next_answer_++];
  if (has(wanted)) {
    box.pressed = wanted;
  } else {
    box.pressed = box.default_button ? box.default_button : (box.buttons.empty() ? 0 : box.buttons[0]);
    Problem("box " + std::to_string(box_number) + (asked ? ": no button " : ": no answer left and no OK button; ") +
            (asked ? std::to_string(wanted) + ", pressed " : "pressed ") + std::to_string(box.pressed));
  }
  if (HWND button = box.pressed ? GetDlgItem(window, box.pressed) : nullptr) {
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutA(button, BM_CLICK, 0, 0, SMTO_NORMAL, 5000, &ignored))
      Problem("box " + std::to_string(box_number) + ": BM_CLICK was not handled");
  }
  report_.boxes.push_back(std::move(box));
}

// Each top-level window is looked at once it is visible: a message box is
// complete by then (its text and buttons are set before it is shown), and a
// window that is no message box never becomes one.
void Session::Poll() {
  if (request_.pause_ms > 0) Sleep(static_cast<DWORD>(request_.pause_ms));
  if (request_.follow_children) processes_.DiscoverChildren();
  for (HWND window : TopLevelWindows()) {
    if (settled_.count(window)) continue;
    auto known = owners_.find(window);
    DWORD pid = known != owners_.end() ? known->second : (owners_[window] = ProcessOfWindow(window));
    if (processes_.IndexOf(pid) < 0 || !IsWindowVisible(window)) continue;
    settled_.insert(window);
    if (IsMessageBox(window)) AnswerBox(window);
  }
}

bool Session::Start() {
  for (const auto& [name, value] : request_.environment)
    SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);

  std::vector<char> command(request_.command_line.begin(), request_.command_line.end());
  command.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The desktop window before the program: under Wine the first process that
  // asks for it starts the desktop process (explorer.exe /desktop) as a child
  // of its own, and a desktop closes a second after its last user has gone.
  // Asked for here, the desktop process is never the program's child, which
  // a run that follows children would wait for until its time ran out; and
  // the bench stays a user of the desktop for the whole run.
  GetDesktopWindow();
  start_tick_ = GetTickCount();
  if (!CreateProcessA(request_.application.empty() ? nullptr : request_.application.c_str(), command.data(),
                      nullptr, nullptr, FALSE, 0, nullptr,
                      request_.directory.empty() ? nullptr : request_.directory.c_str(), &startup, &info)) {
    Problem("CreateProcessA failed with error " + std::to_string(GetLastError()));
    return false;
  }
  CloseHandle(info.hThread);
  processes_.AdoptRoot(info.hProcess, info.dwProcessId,
                       request_.application.empty() ? request_.command_line : request_.application);
  report_.started = true;
  return true;
}

HWND Session::FindDialog(const Step& step) const {
  for (HWND window : TopLevelWindows()) {
    if (processes_.IndexOf(ProcessOfWindow(window)) < 0 || !IsWindowVisible(window)) continue;
    if (IsMessageBox(window)) continue;
    if (!step.text.empty() && StoredText(window) != step.text) continue;
    if (FindControl(window, step.control)) return window;
  }
  return nullptr;
}

bool Session::PressesHandled(HWND dialog) {
  auto pressed = presses_.find(dialog);
  if (pressed == presses_.end()) return true;
  for (const Reply* reply : pressed->second)
    if (!Arrived(*reply)) return false;
  presses_.erase(pressed);
  return true;
}

HWND Session::Control(const Step& step) {
  if (!dialog_ || !IsWindow(dialog_)) {
    Problem(StepName(step) + ": no dialog (a wait step must come first)");
    return nullptr;
  }
  HWND control = FindControl(dialog_, step.control);
  if (!control) Problem(StepName(step) + ": the dialog has no control " + std::to_string(step.control));
  return control;
}

bool Session::WaitDialogGone() {
  HWND dialog = dialog_;
  dialog_ = nullptr;
  return WaitUntil([dialog] { return !IsWindow(dialog) || !IsWindowVisible(dialog); });
}

// The length and the text are two messages; the buffer has room for one
// character more than the length said, so a text that grew in between (the
// program was still at work on it) fills the buffer and is refused instead
// of coming back cut to the old length.
bool Session::ReadText(HWND control, std::string& out) {
  DWORD_PTR length = 0;
  if (!Send(control, WM_GETTEXTLENGTH, 0, 0, true, &length)) return false;
  const DWORD_PTR room = length + 2;
  std::string buffer(room * sizeof(wchar_t), '\0');
  DWORD_PTR got = 0;
  if (!Send(control, WM_GETTEXT, room, 0, true, &got, &buffer)) return false;
  if (got > length) {
    Problem("the text of control " + std::to_string(GetDlgCtrlID(control)) + " changed while it was read");
    return false;
  }
  out = Narrow(reinterpret_cast<const wchar_t*>(buffer.data()), static_cast<int>(got));
  return true;
}

// Combo boxes and list boxes. CB_GETLBTEXT sent as an A message to another
// process comes back as UTF-16 under Wine, so the W message is used throughout.
bool Session::ReadItems(HWND control, std::string& out) {
  bool list = _stricmp(ClassOf(control).c_str(), "ListBox") == 0;
  UINT get_count = list ? LB_GETCOUNT : CB_GETCOUNT;
  UINT get_length = list ? LB_GETTEXTLEN : CB_GETLBTEXTLEN;
  UINT get_text = list ? LB_GETTEXT : CB_GETLBTEXT;
  DWORD_PTR count = 0;
  if (!Send(control, get_count, 0, 0, true, &count) || static_cast<LONG_PTR>(count) < 0) return false;
  out.clear();
  for (DWORD_PTR i = 0; i < count; ++i) {
    DWORD_PTR length = 0;
    if (!Send(control, get_length, i, 0, true, &length) || static_cast<LONG_PTR>(length) < 0) return false;
    std::string buffer((length + 1) * sizeof(wchar_t), '\0');
    DWORD_PTR got = 0;
    if (!Send(control, get_text, i, 0, true, &got, &buffer) || static_cast<LONG_PTR>(got) < 0) return false;
    out += Narrow(reinterpret_cast<const wchar_t*>(buffer.data()), static_cast<int>(std::min(got, length)));
    out += '\n';
  }
  return true;
}

// A drop as the shell makes it: a 20-byte DROPFILES record followed by the
// ANSI names, each with its terminator, and one more terminator, placed in the
// target process (DragQueryFileA there reads it through the handle).
//   offset 0  pFiles  offset of the first name (20)
//   offset 4  pt      drop point (0, 0)
//   offset 12 fNC     0: in the client area
//   offset 16 fWide   0: ANSI names
bool Session::DropFiles(const Step& step) {
  constexpr size_t kHeaderSize = 20;
  std::string block(kHeaderSize, '\0');
  block[0] = static_cast<char>(kHeaderSize);
  for (const std::string& file : step.files) {
    block += file;
    block += '\0';
  }
  block += '\0';

  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, ProcessOfWindow(dialog_));
  if (!process) {
    Problem("drop: OpenProcess failed with error " + std::to_string(GetLastError()));
    return false;
  }
  void* remote = VirtualAllocEx(process, nullptr, block.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  bool written = remote && WriteProcessMemory(process, remote, block.data(), block.size(), nullptr);
  CloseHandle(process);
  if (!written) {
    Problem("drop: could not place the file list in the program");
    return false;
  }
  Reply& dropped = NewReply();
  step_finished_ = [this, &dropped] { return Arrived(dropped); };
  return Deliver(dialog_, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0, dropped) || !Running();
}

// "<id>\t<class>\t<style, 8 hex digits>\t<text>\n" for each control.
bool Session::DescribeControls(std::string& out) {
  ControlList list{dialog_, {}};
  EnumChildWindows(dialog_, CollectControl, reinterpret_cast<LPARAM>(&list));
  out.clear();
  for (HWND control : list.controls) {
    std::string text;
    if (!ReadText(control, text)) return false;
    char style[16];
    wsprintfA(style, "%08lX", static_cast<unsigned long>(GetWindowLongA(control, GWL_STYLE)));
    out += std::to_string(GetDlgCtrlID(control)) + '\t' + ClassOf(control) + '\t' + style + '\t' +
           text + '\n';
  }
  return true;
}

bool Session::RunStep(const Step& step) {
  if (step.kind == Step::Kind::Wait) {
    // A dialog whose button was pressed is found at once (it stays visible
    // behind the modal dialog the click opened); it is ready again only when
    // the click has been handled to the end.
    auto ready = [this, &step] {
      HWND found = FindDialog(step);
      return found != nullptr && PressesHandled(found) ? found : nullptr;
    };
    step_finished_ = [ready] { return ready() != nullptr; };
    if (WaitUntil([&] { return (dialog_ = ready()) != nullptr; })) return true;
    HWND found = FindDialog(step);
    Problem(StepName(step) + (found ? ": the dialog was still handling a press" : ": no such dialog appeared") +
            (Running() ? " in time" : " before the program ended"));
    return false;
  }
  const bool whole_dialog = step.kind == Step::Kind::CloseWindow || step.kind == Step::Kind::Drop ||
                            step.kind == Step::Kind::Controls;
  if (whole_dialog) {
    if (!dialog_ || !IsWindow(dialog_)) {
      Problem(StepName(step) + ": no dialog (a wait step must come first)");
      return false;
    }
  }
  HWND control = nullptr;
  if (!whole_dialog) {
    control = Control(step);
    if (!control) return false;
  }

  DWORD_PTR result = 0;
  switch (step.kind) {
    case Step::Kind::SetText: {
      std::string text = step.text;
      text.push_back('\0');
      if (Send(control, WM_SETTEXT, 0, 0, false, &result, &text) && static_cast<LONG_PTR>(result) > 0) return true;
      Problem(StepName(step) + ": WM_SETTEXT was refused");
      return false;
    }
    case Step::Kind::Click: {
      Reply& click = NewReply();
      step_finished_ = [this, &click] { return Arrived(click); };
      if (Deliver(control, BM_CLICK, 0, 0, click)) return true;
      Problem(StepName(step) + ": BM_CLICK was not handled");
      return false;
    }
    case Step::Kind::GetText:
    case Step::Kind::Items: {
      std::string value;
      bool ok = step.kind == Step::Kind::GetText ? ReadText(control, value) : ReadItems(control, value);
      report_.values.push_back(value);
      if (!ok) Problem(StepName(step) + ": could not read the control");
      return ok;
    }
    case Step::Kind::Checked: {
      bool ok = Send(control, BM_GETCHECK, 0, 0, false, &result);
      report_.values.push_back(std::to_string(result));
      if (!ok) Problem(StepName(step) + ": BM_GETCHECK was not handled");
      return ok;
    }
    case Step::Kind::Select: {
      WPARAM index = static_cast<WPARAM>(step.index);
      Reply& select = NewReply();
      if (!Deliver(control, CB_SETCURSEL, index, 0, select) || static_cast<WPARAM>(select.result) != index) {
        Problem(StepName(step) + ": CB_SETCURSEL refused index " + std::to_string(step.index));
        return false;
      }
      // Tell the dialog as a user's choice would.
      WPARAM command = MAKEWPARAM(static_cast<WORD>(step.control), CBN_SELCHANGE);
      Reply& told = NewReply();
      step_finished_ = [this, &told] { return Arrived(told); };
      return Deliver(dialog_, WM_COMMAND, command, reinterpret_cast<LPARAM>(control), told) || !Running();
    }
    case Step::Kind::Drop:
      return DropFiles(step);
    case Step::Kind::Press: {
      // Sent, not waited for: the reply comes when the click's handler has
      // returned, after the modal dialog it opens has closed; a later wait
      // for this dialog waits for it.
      Reply& press = NewReply();
      if (SendMessageCallbackA(control, BM_CLICK, 0, 0, OnReply, reinterpret_cast<ULONG_PTR>(&press))) {
        presses_[dialog_].push_back(&press);
        return true;
      }
      Problem(StepName(step) + ": SendMessageCallback failed with error " + std::to_string(GetLastError()));
      return false;
    }
    case Step::Kind::Controls: {
      std::string value;
      const bool ok = DescribeControls(value);
      report_.values.push_back(value);
      if (!ok) Problem(StepName(step) + ": could not read the controls");
      return ok;
    }
    case Step::Kind::Close:
    case Step::Kind::CloseWindow: {
      // Done once the click or WM_CLOSE has been handled and the dialog is
      // hidden or destroyed: what the program shows next counts after it.
      Reply& close = NewReply();
      HWND dialog = dialog_;
      step_finished_ = [this, &close, dialog] {
        return Arrived(close) && (!IsWindow(dialog) || !IsWindowVisible(dialog));
      };
      if (step.kind == Step::Kind::Close)
        Deliver(control, BM_CLICK, 0, 0, close);
      else
        Deliver(dialog_, WM_CLOSE, 0, 0, close);
      if (WaitDialogGone()) return true;
      Problem(StepName(step) + ": the dialog stayed open");
      return false;
    }
    case Step::Kind::Wait:
      break;
  }
  return false;
}

void Session::Run() {
  if (!Start()) return;
  for (size_t i = 0; i < request_.steps.size(); ++i) {
    const Step& step = request_.steps[i];
    const bool done = RunStep(step);
    step_finished_ = nullptr;
    if (!done) {
      // Keep the values aligned with the read steps of the request.
      for (size_t j = i + 1; j < request_.steps.size(); ++j)
        if (IsRead(request_.steps[j])) report_.values.push_back({});
      if (i + 1 < request_.steps.size())
        Problem("steps " + std::to_string(i + 2) + " to " + std::to_string(request_.steps.size()) + " skipped");
      // The program is no longer where the test meant to lead it: end it
      // now rather than wait for its time to run out.
      if (Running()) {
        Problem("the program was ended after the failed step");
        processes_.TerminateAll(kTerminatedExitCode);
        processes_.WaitAll(5000);
      }
      break;
    }
    ++steps_done_;
  }
  WaitUntil([this] { return !Running(); });
  if (Running()) {
    report_.timed_out = true;
    report_.left_running = processes_.RunningOnes();
    processes_.TerminateAll(kTerminatedExitCode);
    processes_.WaitAll(5000);
  }
  report_.exit_code = processes_.RootExitCode();
}

}  // namespace mlxauto
