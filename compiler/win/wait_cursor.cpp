// The system wait cursor while an operation runs.
#include <windows.h>

#include "compiler/win/windows_host.h"

namespace mlx {

void WindowsFeedback::SetWaitCursor() { SetCursor(LoadCursorA(nullptr, IDC_WAIT)); }

void WindowsFeedback::SetArrowCursor() { SetCursor(LoadCursorA(nullptr, IDC_ARROW)); }

}  // namespace mlx
