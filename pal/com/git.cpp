// The global interface table: one per process. Objects of this process are
// used directly from every thread (see runtime.h), and proxies may be called
// from any thread, so the table keeps the registered pointer itself and
// answers it, asked for the interface wanted, to any thread.
#include <map>
#include <mutex>

#include "pal/com/internal.h"
#include "pal/com/object.h"

namespace pal::com {

namespace {

class GlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return counted_query<IGlobalInterfaceTable>(this, iid, out);
  }
  // The table lives as long as the process.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  HRESULT RegisterInterfaceInGlobal(IUnknown* unknown, REFIID iid, DWORD* cookie) override {
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!unknown) return E_INVALIDARG;
    IUnknown* typed = nullptr;
    HRESULT hr = unknown->QueryInterface(iid, reinterpret_cast<void**>(&typed));
    if (FAILED(hr)) return hr;
    if (!typed) return E_NOINTERFACE;
    std::lock_guard guard(lock_);
    DWORD next = next_cookie_++;
    if (next_cookie_ == 0) next_cookie_ = 1;
    entries_[next] = typed;
    *cookie = next;
    return S_OK;
  }
  HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
    IUnknown* entry = nullptr;
    {
      std::lock_guard guard(lock_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      entry = it->second;
      entries_.erase(it);
    }
    entry->Release();
    return S_OK;
  }
  HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    IUnknown* entry = nullptr;
    {
      std::lock_guard guard(lock_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      entry = it->second;
      entry->AddRef();
    }
    HRESULT hr = entry->QueryInterface(iid, out);
    entry->Release();
    return hr;
  }

 private:
  std::mutex lock_;
  std::map<DWORD, IUnknown*> entries_;
  DWORD next_cookie_ = 1;
};

GlobalInterfaceTable& table() {
  static auto* git = new GlobalInterfaceTable;
  return *git;
}

HRESULT create_table(IUnknown* outer, REFIID iid, void** out) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return table().QueryInterface(iid, out);
}

}  // namespace

HRESULT git_class_object(REFIID iid, void** out) { return ClassFactory::create(create_table, nullptr, iid, out); }

}  // namespace pal::com
