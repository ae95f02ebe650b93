#include "desktop/platform/windows/edge_window_proc.h"

#include <mutex>

std::atomic<WNDPROC> edgePrevProc{nullptr};

namespace {

// Written once, before edgePrevProc is published; read only by the window's thread after.
DockHook edgeHook;
std::mutex installLock;
bool installed = false;

constexpr int WindowProcIndex = -4;  // GWLP_WNDPROC

}  // namespace

bool installEdgeWindowProc(HWND window, DockHook hook) {
  std::lock_guard lock(installLock);
  if (installed) return false;
  auto previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, WindowProcIndex));
  if (previous == nullptr) return false;
  edgeHook = std::move(hook);
  edgePrevProc.store(previous, std::memory_order_release);
  SetLastError(0);
  if (SetWindowLongPtrW(window, WindowProcIndex, reinterpret_cast<LONG_PTR>(&edgeWindowProc)) == 0 &&
      GetLastError() != 0) {
    return false;
  }
  installed = true;
  return true;
}

LRESULT CALLBACK edgeWindowProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  WNDPROC previous = edgePrevProc.load(std::memory_order_acquire);
  switch (message) {
    case WM_CLOSE:
      // Swallowed: the window collapses to its peek strip instead of closing.
      edgeHook.onClose();
      return 0;
    case WM_MOUSEACTIVATE:
      if (edgeHook.onClick()) return MA_ACTIVATE;
      break;
    case WM_NCLBUTTONDOWN:
    case WM_LBUTTONDOWN:
      edgeHook.onClick();
      break;
    case WM_PARENTNOTIFY:
      // A left press in a child window, such as the web engine's own.
      if (LOWORD(first) == WM_LBUTTONDOWN) edgeHook.onClick();
      break;
    case WM_DPICHANGED: {
      // The window first takes the size Windows suggests for the new DPI; the docking then
      // places it anew at that DPI.
      LRESULT result = CallWindowProcW(previous, window, message, first, second);
      if (edgeHook.onDpiChanged) edgeHook.onDpiChanged();
      return result;
    }
    default:
      break;
  }
  return CallWindowProcW(previous, window, message, first, second);
}
