// Building COM objects: reference counting with aggregation, the interface
// map, class factories, module lock counts and connection points.
//
// An object class derives from its interfaces and answers which ones it has:
//
//   class Scanner : public IKPXHAL, public IKPXMemMgr {
//    public:
//     HRESULT InternalQueryInterface(REFIID iid, void** out) {
//       return pal::com::query_interfaces<IKPXHAL, IKPXMemMgr>(this, iid, out);
//     }
//     HRESULT FinalConstruct();   // optional: runs after construction
//     void FinalRelease();        // optional: runs before destruction
//     ... the interface methods ...
//   };
//
// pal::com::ComObject<Scanner>::create(outer, iid, out) makes one. ComObject
// supplies QueryInterface, AddRef and Release (thread-safe counts): without an
// outer object they are the object's own; with one (aggregation) they go to the
// outer object, and the object answers the outer one through its own
// non-delegating IUnknown. A class that must not be aggregated declares
// `static constexpr bool aggregatable = false;` and its creation with an outer
// object fails with CLASS_E_NOAGGREGATION, as does asking an aggregated object
// for anything but IUnknown at creation.
#pragma once

#include <atomic>
#include <mutex>
#include <tuple>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "pal/com/atl.h"

namespace pal::com {

// Answers `iid` from the interfaces listed (the first listed answers IUnknown,
// the first dual one IDispatch). The pointer is not counted: ComObject counts
// the answer of InternalQueryInterface.
template <class... Is, class T>
HRESULT query_interfaces(T* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  bool found = false;
  auto try_one = [&]<class I>() {
    if (!found && iid == uuid_of<I>()) {
      *out = static_cast<I*>(self);
      found = true;
    }
  };
  (try_one.template operator()<Is>(), ...);
  if (!found && iid == IID_IUnknown) {
    using First = std::tuple_element_t<0, std::tuple<Is...>>;
    *out = static_cast<IUnknown*>(static_cast<First*>(self));
    found = true;
  }
  if (!found && iid == IID_IDispatch) {
    auto try_dispatch = [&]<class I>() {
      if constexpr (std::is_base_of_v<IDispatch, I>) {
        if (!found) {
          *out = static_cast<IDispatch*>(static_cast<I*>(self));
          found = true;
        }
      }
    };
    (try_dispatch.template operator()<Is>(), ...);
  }
  return found ? S_OK : E_NOINTERFACE;
}

// QueryInterface of a class that counts its own references: the answer of
// query_interfaces, counted once.
template <class... Is, class T>
HRESULT counted_query(T* self, REFIID iid, void** out) {
  HRESULT hr = query_interfaces<Is...>(self, iid, out);
  if (SUCCEEDED(hr)) static_cast<IUnknown*>(*out)->AddRef();
  return hr;
}

template <class T>
class ComObject final : public T {
 public:
  template <class... A>
  explicit ComObject(A&&... args) : T(std::forward<A>(args)...) {}

  // Makes an object and answers `iid` of it. With an outer object the class
  // must be aggregatable and `iid` must be IID_IUnknown (the inner unknown is
  // returned). Constructor arguments follow.
  template <class... A>
  static HRESULT create(IUnknown* outer, REFIID iid, void** out, A&&... args) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) {
      if constexpr (requires { T::aggregatable; }) {
        if (!T::aggregatable) return CLASS_E_NOAGGREGATION;
      }
      if (iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    }
    // No exception leaves a creation: a constructor that throws fails it.
    ComObject* object;
    try {
      object = new ComObject(std::forward<A>(args)...);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
    object->outer_ = outer;
    object->refs_ = 1;  // held by this function until the answer is made
    HRESULT hr = S_OK;
    try {
      if constexpr (requires(T& t) { t.FinalConstruct(); }) hr = object->FinalConstruct();
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    } catch (...) {
      hr = E_UNEXPECTED;
    }
    if (SUCCEEDED(hr)) hr = object->inner_.QueryInterface(iid, out);
    object->inner_.Release();
    return hr;
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return outer_ ? outer_->QueryInterface(iid, out) : inner_.QueryInterface(iid, out);
  }
  ULONG AddRef() override { return outer_ ? outer_->AddRef() : inner_.AddRef(); }
  ULONG Release() override { return outer_ ? outer_->Release() : inner_.Release(); }

  // The object's own IUnknown (the non-delegating one when aggregated).
  IUnknown* inner_unknown() { return &inner_; }

 private:
  class Inner final : public IUnknown {
   public:
    explicit Inner(ComObject* self) : self_(self) {}
    HRESULT QueryInterface(REFIID iid, void** out) override {
      if (!out) return E_POINTER;
      *out = nullptr;
      HRESULT hr;
      if (iid == IID_IUnknown && self_->outer_) {
        *out = static_cast<IUnknown*>(this);
        hr = S_OK;
      } else {
        hr = self_->InternalQueryInterface(iid, out);
      }
      // Counted through the answer: an interface of an aggregated object
      // counts in the outer object, the inner unknown in this one.
      if (SUCCEEDED(hr) && *out) static_cast<IUnknown*>(*out)->AddRef();
      return hr;
    }
    ULONG AddRef() override { return ++self_->refs_; }
    ULONG Release() override {
      ULONG left = --self_->refs_;
      if (left == 0) {
        // Held steady while FinalRelease runs, so that its own AddRef and
        // Release pairs do not destroy the object a second time.
        self_->refs_ = 1;
        if constexpr (requires(T& t) { t.FinalRelease(); }) self_->FinalRelease();
        delete self_;
      }
      return left;
    }

   private:
    ComObject* self_;
  };

  Inner inner_{this};
  std::atomic<ULONG> refs_{0};
  IUnknown* outer_ = nullptr;
};

// The IDispatch part of a dual interface whose callers use its method table
// (as every caller of this layer does): no type information, no Invoke.
template <class Base>
class DispatchByTable : public Base {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
};

// A module's count of locks (live objects and LockServer calls). Each library
// or program keeps its own: DllCanUnloadNow answers from it.
class ModuleLocks {
 public:
  LONG Lock() { return ++count_; }
  LONG Unlock() { return --count_; }
  LONG GetLockCount() const { return count_.load(); }

 private:
  std::atomic<LONG> count_{0};
};

// A class factory over a creation function, for DllGetClassObject and
// CoRegisterClassObject. LockServer counts in the given module locks.
class ClassFactory final : public IClassFactory {
 public:
  using Creator = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

  // A new factory (one reference) answering `iid`.
  static HRESULT create(Creator creator, ModuleLocks* locks, REFIID iid, void** out);

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  HRESULT LockServer(BOOL lock) override;

 private:
  ClassFactory(Creator creator, ModuleLocks* locks) : creator_(creator), locks_(locks) {}
  Creator creator_;
  ModuleLocks* locks_;
  std::atomic<ULONG> refs_{1};
};

// One connection point of a container object: keeps the advised sinks (each
// asked for the connection's interface) under cookies from 1. Its references
// are those of the container, whose member it is.
class ConnectionPoint final : public IConnectionPoint {
 public:
  ConnectionPoint(IConnectionPointContainer* container, REFIID iid) : container_(container), iid_(iid) {}
  ~ConnectionPoint();
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override { return container_->AddRef(); }
  ULONG Release() override { return container_->Release(); }
  HRESULT GetConnectionInterface(IID* iid) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
  // CONNECT_E_CANNOTCONNECT when the sink lacks the connection's interface.
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  // CONNECT_E_NOCONNECTION for a cookie that is not advised.
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** out) override;

  // The sinks advised now (as the connection's interface, counted), for
  // firing an event outside the point's lock.
  std::vector<CComPtr<IUnknown>> sinks() const;
  REFIID iid() const { return iid_; }

 private:
  IConnectionPointContainer* container_;
  IID iid_;
  mutable std::mutex lock_;
  std::vector<std::pair<DWORD, IUnknown*>> sinks_;
  DWORD next_cookie_ = 1;
};

}  // namespace pal::com

// Advises `sink` on the connection point for `iid` of the container object.
HRESULT AtlAdvise(IUnknown* pUnkCP, IUnknown* pUnk, REFIID iid, LPDWORD pdw);
HRESULT AtlUnadvise(IUnknown* pUnkCP, REFIID iid, DWORD dw);
