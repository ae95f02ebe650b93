#include "desktop/platform/windows/win32_window_system.h"

#include <windows.h>

#include "desktop/platform/windows/edge_window_proc.h"
#include "common/platform/windows/utf16.h"

namespace {

HWND hwndOf(WindowHandle window) { return reinterpret_cast<HWND>(window); }

struct TitleSearch {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK matchTitle(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<TitleSearch*>(context);
  wchar_t buffer[WindowTitleBufferUnits] = {};
  int length = GetWindowTextW(window, buffer, WindowTitleBufferUnits);
  if (length < 0) length = 0;
  if (std::wstring_view(buffer, static_cast<size_t>(length)) != search->title) return TRUE;
  search->found = window;
  return FALSE;
}

ScreenRect fromRect(const RECT& r) {
  return ScreenRect{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                    static_cast<int>(r.bottom)};
}

}  // namespace

WindowHandle Win32WindowSystem::findWindowByTitle(const std::string& title) {
  TitleSearch search{toWide(title)};
  EnumWindows(&matchTitle, reinterpret_cast<LPARAM>(&search));
  return reinterpret_cast<WindowHandle>(search.found);
}

std::optional<ScreenRect> Win32WindowSystem::monitorRect(WindowHandle window) {
  HMONITOR monitor = MonitorFromWindow(hwndOf(window), MONITOR_DEFAULTTONEAREST);
  if (monitor == nullptr) return std::nullopt;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // An unreadable monitor is treated like none: an empty rectangle would push the window off
  // every screen.
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return fromRect(info.rcMonitor);
}

PixelSize Win32WindowSystem::primaryScreenSize() {
  return PixelSize{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

PixelSize Win32WindowSystem::outerSizeForClient(WindowHandle window, PixelSize client) {
  auto style = static_cast<DWORD>(GetWindowLongPtrW(hwndOf(window), GWL_STYLE));
  auto extendedStyle = static_cast<DWORD>(GetWindowLongPtrW(hwndOf(window), GWL_EXSTYLE));
  RECT rect{0, 0, client.width, client.height};
  // The frame at the window's own DPI: a DPI-aware window's frame is scaled with it.
  AdjustWindowRectExForDpi(&rect, style, FALSE, extendedStyle, static_cast<UINT>(dpiForWindow(window)));
  return PixelSize{static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top)};
}

void Win32WindowSystem::placeWindow(WindowHandle window, ScreenPoint at, PixelSize outer) {
  SetWindowPos(hwndOf(window), nullptr, at.x, at.y, outer.width, outer.height, DockPlacementFlags);
}

void Win32WindowSystem::bringToFront(WindowHandle window) { SetForegroundWindow(hwndOf(window)); }

ScreenPoint Win32WindowSystem::cursorPosition() {
  POINT p{0, 0};
  if (!GetCursorPos(&p)) return ScreenPoint{0, 0};
  return ScreenPoint{static_cast<int>(p.x), static_cast<int>(p.y)};
}

int Win32WindowSystem::dpiForWindow(WindowHandle window) {
  UINT dpi = GetDpiForWindow(hwndOf(window));
  return dpi == 0 ? StandardDpi : static_cast<int>(dpi);
}

bool Win32WindowSystem::leftButtonPressed() { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }

bool Win32WindowSystem::installDockHook(WindowHandle window, DockHook hook) {
  return installEdgeWindowProc(hwndOf(window), std::move(hook));
}
