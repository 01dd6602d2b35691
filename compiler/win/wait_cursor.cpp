// The system wait cursor while an operation runs.
#include <windows.h>

#include "compiler/win/compiler.h"

namespace mlx {

void SetWaitCursor() { SetCursor(LoadCursorA(nullptr, IDC_WAIT)); }

void SetArrowCursor() { SetCursor(LoadCursorA(nullptr, IDC_ARROW)); }

}  // namespace mlx
