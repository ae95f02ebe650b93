#pragma once
// Owners for the kernel and registry handles of the Windows layer.

#include <windows.h>

#include <memory>
#include <type_traits>

namespace tidewell {

struct KernelHandleCloser {
  void operator()(HANDLE h) const {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using UniqueHandle = std::unique_ptr<void, KernelHandleCloser>;

// CreateFileW reports failure as INVALID_HANDLE_VALUE, the others as null; both become empty.
inline UniqueHandle AdoptHandle(HANDLE h) { return UniqueHandle(h == INVALID_HANDLE_VALUE ? nullptr : h); }

struct RegKeyCloser {
  void operator()(HKEY key) const {
    if (key != nullptr) RegCloseKey(key);
  }
};
using UniqueRegKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegKeyCloser>;

}  // namespace tidewell
