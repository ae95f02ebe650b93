#pragma once
// COM objects for the WebView2 interfaces the program implements itself: the reference count
// and QueryInterface of a one-interface object, and on top of it a callback (a completion or
// event handler: IUnknown plus one Invoke) forwarding Invoke to a function. The SDK's own
// helpers for this come with WRL, which mingw-w64 does not have.

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace tidewell {

// Interface is the implemented interface, Iid its IID from the SDK header. Made with a
// reference count of 1, owned by whoever made it; deletes itself at the last Release.
template <typename Interface, const IID& Iid>
class ComObject : public Interface {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Iid)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> references_{1};
};

// Args are the arguments of the interface's Invoke.
template <typename Interface, const IID& Iid, typename... Args>
class ComHandler final : public ComObject<Interface, Iid> {
 public:
  explicit ComHandler(std::function<HRESULT(Args...)> invoke) : invoke_(std::move(invoke)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return invoke_(args...); }

 private:
  std::function<HRESULT(Args...)> invoke_;
};

}  // namespace tidewell
