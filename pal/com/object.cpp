/*
 * Implements class factories and connection points, plus two helpers that reach a connection point
 * through its container. A factory counts its own references and passes creation on to a function
 * pointer. A connection point holds one counted reference per advised sink, from Advise until
 * Unadvise or its destructor, and guards the list with a lock. Calls into sinks are kept outside
 * that lock, except for the counting done while a snapshot is taken.
 */
#include "pal/com/object.h"

#include <algorithm>

namespace pal::com {

HRESULT ClassFactory::create(Creator creator, ModuleLocks* locks, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!creator) return E_INVALIDARG;
  auto* factory = new (std::nothrow) ClassFactory(creator, locks);
  if (!factory) return E_OUTOFMEMORY;
  // The factory starts with one reference and a successful query adds a second, so the Release
  // below leaves the caller's one. After a failed query the same Release destroys the factory.
  HRESULT hr = factory->QueryInterface(iid, out);
  factory->Release();
  return hr;
}

HRESULT ClassFactory::QueryInterface(REFIID iid, void** out) { return counted_query<IClassFactory>(this, iid, out); }

ULONG ClassFactory::AddRef() { return ++refs_; }

ULONG ClassFactory::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  return creator_(outer, iid, out);
}

HRESULT ClassFactory::LockServer(BOOL lock) {
  // Without module locks the call still succeeds but counts nothing.
  if (locks_) {
    if (lock)
      locks_->Lock();
    else
      locks_->Unlock();
  }
  return S_OK;
}

ConnectionPoint::~ConnectionPoint() {
  for (auto& [cookie, sink] : sinks_) sink->Release();
}

HRESULT ConnectionPoint::QueryInterface(REFIID iid, void** out) {
  return counted_query<IConnectionPoint>(this, iid, out);
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = iid_;
  return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  *out = container_;
  // The caller receives a counted pointer, while the point itself keeps an uncounted one because
  // it is a member of the container.
  container_->AddRef();
  return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  IUnknown* typed = nullptr;
  // Queried before the lock is taken, since this runs the sink's own code. The reference gained
  // here is the one the list keeps.
  if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&typed))) || !typed) return CONNECT_E_CANNOTCONNECT;
  std::lock_guard guard(lock_);
  *cookie = next_cookie_++;
  // Cookies are not reused after Unadvise: with 1 and 2 handed out and 1 removed, the next sink
  // gets 3.
  sinks_.emplace_back(*cookie, typed);
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD cookie) {
  IUnknown* sink = nullptr;
  {
    std::lock_guard guard(lock_);
    auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& e) { return e.first == cookie; });
    if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
    sink = it->second;
    sinks_.erase(it);
  }
  // Released outside the lock: the sink's release may call back into us.
  sink->Release();
  return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** out) {
  if (out) *out = nullptr;
  return E_NOTIMPL;
}

// Each copied pointer holds its own reference, so a sink stays alive for the caller even if
// another thread unadvises it meanwhile.
std::vector<CComPtr<IUnknown>> ConnectionPoint::sinks() const {
  std::lock_guard guard(lock_);
  std::vector<CComPtr<IUnknown>> list;
  list.reserve(sinks_.size());
  for (auto& [cookie, sink] : sinks_) list.emplace_back(sink);
  return list;
}

}  // namespace pal::com

namespace {

HRESULT find_point(IUnknown* container, REFIID iid, CComPtr<IConnectionPoint>& point) {
  if (!container) return E_INVALIDARG;
  CComPtr<IConnectionPointContainer> cpc;
  HRESULT hr = container->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
  if (FAILED(hr)) return hr;
  return cpc->FindConnectionPoint(iid, &point);
}

}  // namespace

HRESULT AtlAdvise(IUnknown* pUnkCP, IUnknown* pUnk, REFIID iid, LPDWORD pdw) {
  if (!pdw) return E_POINTER;
  *pdw = 0;
  CComPtr<IConnectionPoint> point;
  HRESULT hr = find_point(pUnkCP, iid, point);
  return FAILED(hr) ? hr : point->Advise(pUnk, pdw);
}

// The cookie has meaning only at the point that issued it, so the container and iid must match
// those given to AtlAdvise.
HRESULT AtlUnadvise(IUnknown* pUnkCP, REFIID iid, DWORD dw) {
  CComPtr<IConnectionPoint> point;
  HRESULT hr = find_point(pUnkCP, iid, point);
  return FAILED(hr) ? hr : point->Unadvise(dw);
}
