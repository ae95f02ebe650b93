#include "desktop/platform/windows/edge_window_proc.h"

#include "common/mutex.h"

namespace tidewell {

std::atomic<WNDPROC> edge_prev_proc{nullptr};

namespace {

// Written once, before edge_prev_proc is published; read only by the window's thread after.
DockHook edge_hook;
Mutex install_lock;
bool installed GUARDED_BY(install_lock) = false;

constexpr int kWindowProcIndex = -4;  // GWLP_WNDPROC

}  // namespace

UINT PanelComeForwardMessage() {
  static const UINT kMessage = RegisterWindowMessageW(L"Tidewell.PanelComeForward");
  return kMessage;
}

bool InstallEdgeWindowProc(HWND window, DockHook hook) {
  MutexLock lock(install_lock);
  if (installed) return false;
  auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, kWindowProcIndex));
  if (previous == nullptr) return false;
  edge_hook = std::move(hook);
  edge_prev_proc.store(previous, std::memory_order_release);
  SetLastError(0);
  if (SetWindowLongPtrW(window, kWindowProcIndex, reinterpret_cast<LONG_PTR>(&EdgeWindowProc)) == 0 &&
      GetLastError() != 0) {
    return false;
  }
  installed = true;
  return true;
}

LRESULT CALLBACK EdgeWindowProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  WNDPROC previous = edge_prev_proc.load(std::memory_order_acquire);
  if (const UINT come_forward = PanelComeForwardMessage(); come_forward != 0 && message == come_forward) {
    // The same expansion as a click on the peek strip; then to the front, which the second
    // start allowed this process (AllowSetForegroundWindow).
    edge_hook.on_click();
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return 0;
  }
  switch (message) {
    case WM_CLOSE:
      // Swallowed: the window collapses to its peek strip instead of closing.
      edge_hook.on_close();
      return 0;
    case WM_MOUSEACTIVATE:
      if (edge_hook.on_click()) return MA_ACTIVATE;
      break;
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN: edge_hook.on_click(); break;
    case WM_PARENTNOTIFY:
      // A left press in a child window, such as the web engine's own.
      if (LOWORD(first) == WM_LBUTTONDOWN) edge_hook.on_click();
      break;
    case WM_DPICHANGED: {
      // The window first takes the size Windows suggests for the new DPI; the docking then
      // places it anew at that DPI.
      LRESULT result = CallWindowProcW(previous, window, message, first, second);
      if (edge_hook.on_dpi_changed) edge_hook.on_dpi_changed();
      return result;
    }
    default: break;
  }
  return CallWindowProcW(previous, window, message, first, second);
}

}  // namespace tidewell
