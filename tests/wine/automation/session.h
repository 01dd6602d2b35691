// One run of a program under test: start it, execute the dialog steps, answer
// its message boxes, wait for its end (or end it when its time is up).
#pragma once

#include <windows.h>

#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "process_set.h"
#include "protocol.h"

namespace mlxauto {

class Session {
 public:
  Session(const Request& request, Report& report) : request_(request), report_(report) {}

  void Run();

 private:
  struct SendJob;
  // The answer to a message sent with SendMessageCallback. It is delivered to
  // this thread's queue when the target has handled the message, so whether
  // it is there can be asked at any moment, in order with what the target
  // did afterwards.
  struct Reply {
    bool arrived = false;
    LRESULT result = 0;
  };

  bool Start();
  void Poll();
  void AnswerBox(HWND window);
  void ListOpenFiles(Box& box, int box_number);
  bool Running();
  bool Expired() const;
  DWORD RemainingMs() const;
  // Polls (answering boxes) until done() holds, the watched processes have
  // ended or the time is up; returns done().
  template <typename Done>
  bool WaitUntil(Done done);
  // Sends a message from a helper thread while this thread keeps answering
  // boxes, so that a click whose handler shows a box cannot block the run.
  bool Send(HWND window, UINT message, WPARAM wparam, LPARAM lparam, bool wide,
            DWORD_PTR* result, std::string* buffer = nullptr);
  // A new reply slot; slots live as long as the session, as a reply may come
  // after its wait gave up.
  Reply& NewReply();
  static void CALLBACK OnReply(HWND window, UINT message, ULONG_PTR data, LRESULT result);
  // Whether `reply` has come (replies waiting in the queue are taken first).
  bool Arrived(const Reply& reply);
  // Sends a message without a pointer argument and waits for `reply` while
  // answering boxes; falls back to Send when the system refuses the callback.
  bool Deliver(HWND window, UINT message, WPARAM wparam, LPARAM lparam, Reply& reply);

  bool RunStep(const Step& step);
  HWND FindDialog(const Step& step) const;
  // Whether every Press on `dialog` has been handled (its reply is here).
  bool PressesHandled(HWND dialog);
  HWND Control(const Step& step);
  bool WaitDialogGone();
  bool ReadText(HWND control, std::string& out);
  bool ReadItems(HWND control, std::string& out);
  bool DropFiles(const Step& step);
  bool DescribeControls(std::string& out);
  void Problem(std::string text);

  const Request& request_;
  Report& report_;
  ProcessSet processes_;
  DWORD start_tick_ = 0;
  std::set<HWND> settled_;         // visible windows already looked at
  std::map<HWND, DWORD> owners_;   // process id of each window seen
  size_t next_answer_ = 0;
  int steps_done_ = 0;
  // Whether the step under way has taken effect, asked when a box is first
  // seen: a box that appears afterwards counts after the step. The program
  // is inside that box until it is answered, so what this finds is its state
  // when the box appeared, however late the box is seen.
  std::function<bool()> step_finished_;
  std::list<Reply> replies_;
  // The replies to the Press steps of each dialog: the click's handler runs
  // a modal dialog of its own and goes on working after that dialog has
  // gone (it fills in what was chosen), so the pressed dialog is ready for
  // the next step only once the reply is here.
  std::map<HWND, std::vector<const Reply*>> presses_;
  HWND dialog_ = nullptr;
};

}  // namespace mlxauto
