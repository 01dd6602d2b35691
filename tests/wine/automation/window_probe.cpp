// Looking at windows of another process: message boxes, dialogs, controls.
#include "window_probe.h"

#include <algorithm>

namespace mlxauto {
namespace {

constexpr int kTextId = 0xFFFF;   // the message text static
constexpr int kIconId = 0x0440;   // Wine's icon static (stc1)
constexpr int kWinIconId = 20;    // the icon static on Windows

// IDOK (1) to IDCONTINUE (11), IDHELP (9) included.
bool IsBoxButtonId(int id) { return id >= IDOK && id <= 11; }

// Receives the caller's vector through the LPARAM and returns TRUE so that EnumWindows goes on to
// the next window; the windows arrive in z-order.
BOOL CALLBACK CollectTopLevel(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

struct ControlSearch {
  int id;
  HWND found;
};

// Returns FALSE at the first descendant with the wanted id, which stops EnumChildWindows; when
// none matches, `found` keeps the null it started with.
BOOL CALLBACK MatchControl(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<ControlSearch*>(param);
  if (GetDlgCtrlID(window) == search->id) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

// EnumChildWindows also reaches grandchildren, so the list holds every descendant, not only the
// direct children.
std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> list;
  EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&list));
  return list;
}

}  // namespace

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> list;
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&list));
  return list;
}

DWORD ProcessOfWindow(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

std::string ClassOf(HWND window) {
  char name[256];
  int n = GetClassNameA(window, name, sizeof name);
  // GetClassNameA returns 0 on failure; the count is clamped so that failure gives an empty
  // string.
  return std::string(name, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string StoredText(HWND window) {
  int length = GetWindowTextLengthA(window);
  if (length <= 0) return {};
  // One byte more than the length leaves room for the terminator; the string is then cut to the
  // count actually copied.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  int got = GetWindowTextA(window, text.data(), length + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

bool IsMessageBox(HWND window) {
  if (!IsWindowVisible(window) || ClassOf(window) != "#32770") return false;
  bool has_text = false;
  for (HWND child : Children(window)) {
    // Any nested window, or any control other than the text static, an icon static or a box-id
    // button, rules the window out: a dialog with an edit 101 fails here.
    if (GetParent(child) != window) return false;
    int id = GetDlgCtrlID(child);
    std::string kind = ClassOf(child);
    if (id == kTextId && _stricmp(kind.c_str(), "Static") == 0) {
      has_text = true;
    } else if ((id == kIconId || id == kWinIconId) && _stricmp(kind.c_str(), "Static") == 0) {
      continue;
    } else if (!(IsBoxButtonId(id) && _stricmp(kind.c_str(), "Button") == 0)) {
      return false;
    }
  }
  return has_text;
}

Box DescribeBox(HWND box) {
  Box b;
  b.caption = StoredText(box);
  if (HWND owner = GetWindow(box, GW_OWNER)) {
    b.owned = true;
    b.owner_class = ClassOf(owner);
    b.owner_caption = StoredText(owner);
  }
  for (HWND child : Children(box)) {
    int id = GetDlgCtrlID(child);
    if (id == kTextId) {
      b.text = StoredText(child);
    } else if (id == kIconId || id == kWinIconId) {
      DWORD_PTR icon = 0;
      // Times out after one second and gives up on a hung target, so a stuck box cannot block the
      // probe; `icon` stays 0 then.
      SendMessageTimeoutA(child, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 1000, &icon);
      b.icon = IsWindowVisible(child) && icon != 0;
    } else if (IsWindowVisible(child)) {
      b.buttons.push_back(id);
      // The low four style bits are the button type.
      if ((GetWindowLongA(child, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON) b.default_button = id;
    }
  }
  // Sorted, so the list does not depend on enumeration order.
  std::sort(b.buttons.begin(), b.buttons.end());
  return b;
}

HWND FindControl(HWND parent, int id) {
  // GetDlgItem looks only at direct children; the search below also finds deeper controls.
  if (HWND direct = GetDlgItem(parent, id)) return direct;
  ControlSearch search{id, nullptr};
  EnumChildWindows(parent, MatchControl, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace mlxauto
