#include "desktop/platform/windows/win32_window_system.h"

#include <windows.h>

#include "desktop/platform/windows/edge_window_proc.h"
#include "common/platform/windows/utf16.h"

namespace tidewell {

namespace {

HWND HwndOf(WindowHandle window) { return reinterpret_cast<HWND>(window); }

struct TitleSearch {
  std::wstring title;
  HWND found = nullptr;
};

// EnumWindows calls this for one top-level window after another until it returns FALSE, so the
// first exact match wins. The comparison is case-sensitive and sees at most 255 units of a title,
// since the 256-unit buffer also holds the terminator.
BOOL CALLBACK MatchTitle(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<TitleSearch*>(context);
  wchar_t buffer[kWindowTitleBufferUnits] = {};
  int length = GetWindowTextW(window, buffer, kWindowTitleBufferUnits);
  if (length < 0) length = 0;
  if (std::wstring_view(buffer, static_cast<size_t>(length)) != search->title) return TRUE;
  search->found = window;
  return FALSE;
}

ScreenRect FromRect(const RECT& r) {
  return ScreenRect{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                    static_cast<int>(r.bottom)};
}

}  // namespace

WindowHandle Win32WindowSystem::FindWindowByTitle(const std::string& title) {
  TitleSearch search{ToWide(title)};
  // The result is ignored because EnumWindows also returns FALSE when MatchTitle stops it; a null
  // found means no match.
  EnumWindows(&MatchTitle, reinterpret_cast<LPARAM>(&search));
  return reinterpret_cast<WindowHandle>(search.found);
}

std::optional<ScreenRect> Win32WindowSystem::MonitorRect(WindowHandle window) {
  HMONITOR monitor = MonitorFromWindow(HwndOf(window), MONITOR_DEFAULTTONEAREST);
  if (monitor == nullptr) return std::nullopt;
  MONITORINFO info{};
  // GetMonitorInfoW fails unless the size is filled in first.
  info.cbSize = sizeof info;
  // An unreadable monitor is treated like none: an empty rectangle would push the window off
  // every screen.
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return FromRect(info.rcMonitor);
}

PixelSize Win32WindowSystem::PrimaryScreenSize() {
  return PixelSize{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

PixelSize Win32WindowSystem::OuterSizeForClient(WindowHandle window, PixelSize client) {
  auto style = static_cast<DWORD>(GetWindowLongPtrW(HwndOf(window), GWL_STYLE));
  auto extended_style = static_cast<DWORD>(GetWindowLongPtrW(HwndOf(window), GWL_EXSTYLE));
  RECT rect{0, 0, client.width, client.height};
  // The frame at the window's own DPI: a DPI-aware window's frame is scaled with it.
  AdjustWindowRectExForDpi(&rect, style, FALSE, extended_style, static_cast<UINT>(DpiForWindow(window)));
  // The frame pushes left and top below zero: a client of 800 by 600 adjusted to (-8, -31, 808,
  // 608) gives 816 by 639.
  return PixelSize{static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top)};
}

void Win32WindowSystem::PlaceWindow(WindowHandle window, ScreenPoint at, PixelSize outer) {
  SetWindowPos(HwndOf(window), nullptr, at.x, at.y, outer.width, outer.height, kDockPlacementFlags);
}

void Win32WindowSystem::BringToFront(WindowHandle window) { SetForegroundWindow(HwndOf(window)); }

ScreenPoint Win32WindowSystem::CursorPosition() {
  POINT p{0, 0};
  if (!GetCursorPos(&p)) return ScreenPoint{0, 0};
  return ScreenPoint{static_cast<int>(p.x), static_cast<int>(p.y)};
}

int Win32WindowSystem::DpiForWindow(WindowHandle window) {
  UINT dpi = GetDpiForWindow(HwndOf(window));
  return dpi == 0 ? kStandardDpi : static_cast<int>(dpi);
}

// The high bit says the button is down now; the low bit, about earlier presses, is masked out.
bool Win32WindowSystem::LeftButtonPressed() { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }

bool Win32WindowSystem::InstallDockHook(WindowHandle window, DockHook hook) {
  return InstallEdgeWindowProc(HwndOf(window), std::move(hook));
}

}  // namespace tidewell
