// A DLL that stands in for one planted beside a program under a system library's name: loaded
// anywhere, it leaves "<its own path>.loaded" beside itself, so a test can tell whether any
// program ran its code. It has no functions; a program that imports from it fails soon after.

#include <windows.h>

namespace tidewell {

namespace {

void LeaveMark(HINSTANCE self) {
  constexpr DWORD kRoom = 1024;
  wchar_t path[kRoom + 8];
  DWORD length = GetModuleFileNameW(self, path, kRoom);
  if (length == 0 || length >= kRoom) return;
  lstrcpyW(path + length, L".loaded");
  HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark != INVALID_HANDLE_VALUE) CloseHandle(mark);
}

}  // namespace

}  // namespace tidewell

// Looked up by name by the C runtime's start of a DLL.
extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) tidewell::LeaveMark(self);
  return TRUE;
}
