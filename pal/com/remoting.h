// Calls between processes: making an interface remotable.
//
// An interface travels between processes when its identifier is registered
// with a table of its methods (after IUnknown's and IDispatch's) and the
// direction of each of their parameters. The one generic stub and proxy
// marshal the arguments from that table; the proxy class only forwards each
// method to call<N> with its own arguments:
//
//   using IKPXHALMethods = pal::com::Methods<
//       pal::com::Method<&IKPXHAL::LockScanner, In, Out, In>,
//       pal::com::Method<&IKPXHAL::UnlockScanner, Out>,
//       pal::com::Method<&IKPXHAL::Control, In, In, Out, InOut, InOut>,
//       pal::com::Method<&IKPXHAL::Read, In, In, In>>;
//
//   class IKPXHALProxy final : public pal::com::ProxyOf<IKPXHAL, IKPXHALMethods> {
//    public:
//     using ProxyOf::ProxyOf;
//     HRESULT LockScanner(LONG pid, LONG* status, DWORD timeout) override { return call<0>(pid, status, timeout); }
//     ...
//   };
//   FV_REMOTABLE_INTERFACE(IKPXHAL, IKPXHALMethods, IKPXHALProxy);
//
// Both sides register the interface (the server for its stub, the client for
// its proxy); the registration is a static of the translation unit that holds
// the macro.
//
// Parameter kinds:
//   In     LONG/INT/BOOL, DWORD/UINT, SHORT/VARIANT_BOOL, USHORT, BYTE, CHAR,
//          LONGLONG, ULONGLONG, FLOAT, DOUBLE, BSTR, LPCOLESTR, SAFEARRAY*,
//          VARIANT (by value), VARIANT* / const VARIANT* (read only),
//          REFIID / REFGUID / GUID
//   Out    a pointer to any of the value kinds above, to VARIANT, BSTR,
//          SAFEARRAY* or an interface pointer (IUnknown** or a registered
//          interface's I**; the object stays in the server and the client
//          gets a proxy)
//   InOut  a pointer to any of those value kinds except interfaces
// Semantics as in COM: the callee owns nothing of an In value; an Out value
// belongs to the caller afterwards (its previous content is not freed); an
// InOut value's previous content is freed by the proxy when the new one
// arrives. A null pointer argument reaches the server as null, so the
// server's own checks answer for it. Out values travel back whatever the
// result is. When the call does not reach the server (RPC_E_DISCONNECTED) or
// its answer cannot be read (RPC_X_BAD_STUB_DATA), Out pointers are set to
// zero and InOut values are left as they were.
//
// Interfaces of the caller's own process cannot travel in a request (there
// are no callbacks into a client): a VARIANT holding a non-null VT_UNKNOWN or
// VT_DISPATCH in an In or InOut argument fails the call with
// DISP_E_BADVARTYPE before it is sent, as does any other value that cannot
// travel (VT_BYREF, unknown kinds); a string longer than
// wire::kMaxStringUnits UTF-16 units, or a call larger than wire::kMaxBody
// bytes, fails with E_INVALIDARG. Proxies answer IDispatch's type
// information and Invoke with E_NOTIMPL: callers use the method table.
//
// Results: the server method's HRESULT arrives unchanged (also positive values
// such as 12 and 170). A C++ exception that leaves a server method is caught
// and answered as RPC_E_SERVERFAULT.
#pragma once

#include <array>
#include <new>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "pal/com/bstr.h"
#include "pal/com/wire.h"

namespace pal::com {

enum class Dir { In, Out, InOut };
inline constexpr Dir In = Dir::In;
inline constexpr Dir Out = Dir::Out;
inline constexpr Dir InOut = Dir::InOut;

class ProxyManager;

// The part of every interface proxy that its proxy manager owns.
class ProxyNode {
 public:
  virtual ~ProxyNode() = default;
  virtual IUnknown* interface_pointer() = 0;
  // The interface as IDispatch when it is a dual interface, else null.
  virtual IDispatch* dispatch_pointer() { return nullptr; }
};

namespace detail {

// The proxy manager's side of a call (channel.cpp).
HRESULT proxy_query(ProxyManager* m, REFIID iid, void** out);
ULONG proxy_add_ref(ProxyManager* m);
ULONG proxy_release(ProxyManager* m);
Channel* proxy_channel(ProxyManager* m);
void begin_call(ProxyManager* m, wire::Writer& w, const GUID& iid, std::uint32_t method);
// Sends the call and waits for its answer: S_OK with the reply body, or the
// failure of the connection.
HRESULT transact(ProxyManager* m, wire::Writer& w, std::vector<std::uint8_t>& reply);
// Closes the connection whose answer could not be read, and logs why.
void reply_malformed(ProxyManager* m, const char* why);
// Logs that a server method's out values could not be sent.
void log_unsendable_reply(const GUID& iid, std::uint32_t method);

}  // namespace detail

// ---------------------------------------------------------------------------
// How each kind of value travels.

template <class T>
struct Codec {
  static constexpr bool supported = false;
};

template <class T, wire::Tag kTag>
struct ScalarCodec {
  static constexpr bool supported = true;
  static bool put(wire::Writer& w, const T& v) {
    w.tag(kTag);
    w.raw(&v, sizeof v);
    return true;
  }
  static bool get(wire::Reader& r, T& v) { return r.expect(kTag) && r.raw(&v, sizeof v); }
  static void free(T&) {}
};

template <> struct Codec<char> : ScalarCodec<char, wire::TagI8> {};
template <> struct Codec<std::int8_t> : ScalarCodec<std::int8_t, wire::TagI8> {};
template <> struct Codec<std::uint8_t> : ScalarCodec<std::uint8_t, wire::TagU8> {};
template <> struct Codec<std::int16_t> : ScalarCodec<std::int16_t, wire::TagI16> {};
template <> struct Codec<std::uint16_t> : ScalarCodec<std::uint16_t, wire::TagU16> {};
template <> struct Codec<std::int32_t> : ScalarCodec<std::int32_t, wire::TagI32> {};
template <> struct Codec<std::uint32_t> : ScalarCodec<std::uint32_t, wire::TagU32> {};
template <> struct Codec<std::int64_t> : ScalarCodec<std::int64_t, wire::TagI64> {};
template <> struct Codec<std::uint64_t> : ScalarCodec<std::uint64_t, wire::TagU64> {};
template <> struct Codec<float> : ScalarCodec<float, wire::TagF32> {};
template <> struct Codec<double> : ScalarCodec<double, wire::TagF64> {};

template <>
struct Codec<BSTR> {
  static constexpr bool supported = true;
  static bool put(wire::Writer& w, const BSTR& b) {
    w.tag(wire::TagBstr);
    return w.bstr_body(b);
  }
  static bool get(wire::Reader& r, BSTR& b) { return r.expect(wire::TagBstr) && r.bstr_body(b); }
  static void free(BSTR& b) {
    SysFreeString(b);
    b = nullptr;
  }
};

template <>
struct Codec<VARIANT> {
  static constexpr bool supported = true;
  static bool put(wire::Writer& w, const VARIANT& v) {
    w.tag(wire::TagVariant);
    return w.variant_body(v);
  }
  static bool get(wire::Reader& r, VARIANT& v) {
    VariantInit(&v);
    return r.expect(wire::TagVariant) && r.variant_body(v);
  }
  static void free(VARIANT& v) { VariantClear(&v); }
};

template <>
struct Codec<SAFEARRAY*> {
  static constexpr bool supported = true;
  static bool put(wire::Writer& w, SAFEARRAY* const& a) {
    w.tag(wire::TagArray);
    return w.array_body(a);
  }
  static bool get(wire::Reader& r, SAFEARRAY*& a) { return r.expect(wire::TagArray) && r.array_body(a); }
  static void free(SAFEARRAY*& a) {
    SafeArrayDestroy(a);
    a = nullptr;
  }
};

template <>
struct Codec<GUID> {
  static constexpr bool supported = true;
  static bool put(wire::Writer& w, const GUID& g) {
    w.tag(wire::TagGuid);
    w.guid_body(g);
    return true;
  }
  static bool get(wire::Reader& r, GUID& g) { return r.expect(wire::TagGuid) && r.guid_body(g); }
  static void free(GUID&) {}
};

template <class T>
inline constexpr bool is_interface_pointer_v =
    std::is_pointer_v<T> && std::is_base_of_v<IUnknown, std::remove_cv_t<std::remove_pointer_t<T>>>;

template <class I>
  requires std::is_base_of_v<IUnknown, I>
struct Codec<I*> {
  static constexpr bool supported = true;
  static bool put(wire::Writer& w, I* const& p) {
    w.tag(wire::TagInterface);
    return w.interface_body(p, uuid_of<I>());
  }
  static bool get(wire::Reader& r, I*& p) {
    void* v = nullptr;
    bool ok = r.expect(wire::TagInterface) && r.interface_body(uuid_of<I>(), &v);
    p = static_cast<I*>(v);
    return ok;
  }
  static void free(I*& p) {
    if (p) p->Release();
    p = nullptr;
  }
};

// ---------------------------------------------------------------------------
// How each parameter travels: the proxy's encode/decode/commit and the stub's
// slot, which holds the value during the call and frees it afterwards.

struct NoTemp {};

// A stub's slot owns its value; it is never copied.
struct SlotBase {
  SlotBase() = default;
  SlotBase(const SlotBase&) = delete;
  SlotBase& operator=(const SlotBase&) = delete;
};

// Parameters that only travel to the server.
template <class Stored>
struct InOnly {
  using Temp = NoTemp;
  template <class P>
  static bool decode(wire::Reader&, P, NoTemp&) {
    return true;
  }
  template <class P>
  static void commit(P, NoTemp&) {}
  static void discard(NoTemp&) {}
  template <class P>
  static void clear(P) {}
};

template <class T>
struct InValue : InOnly<T> {
  static bool encode(wire::Writer& w, const T& v) { return Codec<T>::put(w, v); }
  struct Slot : SlotBase {
    T value{};
    ~Slot() { Codec<T>::free(value); }
    bool read(wire::Reader& r) { return Codec<T>::get(r, value); }
    T arg() { return value; }
    bool write(wire::Writer&) { return true; }
  };
};

struct InGuidRef : InOnly<GUID> {
  static bool encode(wire::Writer& w, const GUID& g) { return Codec<GUID>::put(w, g); }
  struct Slot {
    GUID value{};
    bool read(wire::Reader& r) { return Codec<GUID>::get(r, value); }
    const GUID& arg() { return value; }
    bool write(wire::Writer&) { return true; }
  };
};

struct InText : InOnly<BSTR> {
  static bool encode(wire::Writer& w, const wchar_t* text) {
    w.tag(wire::TagBstr);
    BSTR b = text ? SysAllocString(text) : nullptr;
    if (text && !b) return false;
    const bool ok = w.bstr_body(b);
    SysFreeString(b);
    return ok;
  }
  struct Slot : SlotBase {
    BSTR value = nullptr;
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { SysFreeString(value); }
    bool read(wire::Reader& r) { return Codec<BSTR>::get(r, value); }
    const wchar_t* arg() { return value; }
    bool write(wire::Writer&) { return true; }
  };
};

template <class P>
struct InVariantPointer : InOnly<VARIANT> {
  static bool encode(wire::Writer& w, P v) {
    if (!v) {
      w.tag(wire::TagAbsent);
      return true;
    }
    return Codec<VARIANT>::put(w, *v);
  }
  struct Slot : SlotBase {
    VARIANT value{};
    bool present = false;
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { VariantClear(&value); }
    bool read(wire::Reader& r) {
      wire::Tag t;
      if (r.peek(t) && t == wire::TagAbsent) return r.expect(wire::TagAbsent);
      present = true;
      return Codec<VARIANT>::get(r, value);
    }
    P arg() { return present ? &value : nullptr; }
    bool write(wire::Writer&) { return true; }
  };
};

template <class T, bool kInOut>
struct OutPointer {
  using Temp = T;
  static bool encode(wire::Writer& w, T* p) {
    if (!p) {
      w.tag(wire::TagAbsent);
      return true;
    }
    if constexpr (kInOut) {
      return Codec<T>::put(w, *p);
    } else {
      w.tag(wire::TagOutSlot);
      return true;
    }
  }
  static bool decode(wire::Reader& r, T* p, T& temp) { return p ? Codec<T>::get(r, temp) : r.expect(wire::TagAbsent); }
  static void commit(T* p, T& temp) {
    if (!p) return;
    if constexpr (kInOut) Codec<T>::free(*p);
    *p = temp;
    temp = T{};
  }
  static void discard(T& temp) { Codec<T>::free(temp); }
  static void clear(T* p) {
    if constexpr (!kInOut) {
      if (p) *p = T{};
    }
  }
  struct Slot : SlotBase {
    T value{};
    bool present = false;
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { Codec<T>::free(value); }
    bool read(wire::Reader& r) {
      wire::Tag t;
      if (r.peek(t) && t == wire::TagAbsent) return r.expect(wire::TagAbsent);
      present = true;
      if constexpr (kInOut)
        return Codec<T>::get(r, value);
      else
        return r.expect(wire::TagOutSlot);
    }
    T* arg() { return present ? &value : nullptr; }
    bool write(wire::Writer& w) {
      if (!present) {
        w.tag(wire::TagAbsent);
        return true;
      }
      return Codec<T>::put(w, value);
    }
  };
};

template <class P, Dir D>
struct Param;

template <class P>
  requires(Codec<P>::supported && !is_interface_pointer_v<P>)
struct Param<P, Dir::In> : InValue<P> {};
template <> struct Param<const GUID&, Dir::In> : InGuidRef {};
template <> struct Param<const wchar_t*, Dir::In> : InText {};
template <> struct Param<VARIANT*, Dir::In> : InVariantPointer<VARIANT*> {};
template <> struct Param<const VARIANT*, Dir::In> : InVariantPointer<const VARIANT*> {};
template <class T>
  requires(Codec<T>::supported)
struct Param<T*, Dir::Out> : OutPointer<T, false> {};
template <class T>
  requires(Codec<T>::supported && !is_interface_pointer_v<T>)
struct Param<T*, Dir::InOut> : OutPointer<T, true> {};

template <class P, Dir D>
concept RemotableParam = requires { typename Param<P, D>::Slot; };

// ---------------------------------------------------------------------------
// Method tables.

template <class F>
struct MemberTraits;
template <class C, class... P>
struct MemberTraits<HRESULT (C::*)(P...)> {
  using Object = C;
  using Params = std::tuple<P...>;
};

template <auto Fn, Dir... Dirs>
struct Method {
  using Object = typename MemberTraits<decltype(Fn)>::Object;
  using Params = typename MemberTraits<decltype(Fn)>::Params;
  static constexpr std::size_t arity = std::tuple_size_v<Params>;
  static_assert(sizeof...(Dirs) == arity, "a method needs one direction per parameter");
  static constexpr std::array<Dir, sizeof...(Dirs)> dirs{Dirs...};

  template <std::size_t I>
  using ParamType = std::tuple_element_t<I, Params>;
  template <std::size_t I>
  using Handler = Param<ParamType<I>, dirs[I]>;

  template <std::size_t... I>
  static consteval bool all_remotable(std::index_sequence<I...>) {
    return (RemotableParam<ParamType<I>, dirs[I]> && ...);
  }
  static_assert(all_remotable(std::make_index_sequence<arity>{}),
                "a parameter of this kind cannot travel in that direction (see remoting.h)");

  // The stub: reads the arguments, calls the object, writes result and out
  // values. False when the arguments are malformed.
  template <class I>
  static bool invoke(void* iface, std::uint32_t index, wire::Reader& in, wire::Writer& out) {
    return invoke_with<I>(iface, index, in, out, std::make_index_sequence<arity>{});
  }

 private:
  template <class I, std::size_t... K>
  static bool invoke_with(void* iface, std::uint32_t index, wire::Reader& in, wire::Writer& out,
                          std::index_sequence<K...>) {
    Object* object = static_cast<I*>(iface);
    std::tuple<typename Handler<K>::Slot...> slots;
    if (!(std::get<K>(slots).read(in) && ... && true)) return false;
    if (!in.at_end()) return in.fail("unexpected bytes after the arguments");
    HRESULT hr;
    try {
      hr = (object->*Fn)(std::get<K>(slots).arg()...);
    } catch (...) {
      out.u32(static_cast<std::uint32_t>(RPC_E_SERVERFAULT));
      out.u8(0);
      return true;
    }
    wire::Writer values(out.channel(), wire::Writer::Reply);
    if ((std::get<K>(slots).write(values) && ... && true)) {
      out.u32(static_cast<std::uint32_t>(hr));
      out.u8(1);
      out.raw(values.bytes().data(), values.bytes().size());
    } else {
      detail::log_unsendable_reply(uuid_of<I>(), index);
      out.u32(static_cast<std::uint32_t>(values.error() ? values.error() : DISP_E_BADVARTYPE));
      out.u8(0);
    }
    return true;
  }
};

template <class... Ms>
struct Methods {
  static constexpr std::uint32_t count = sizeof...(Ms);
  template <std::size_t N>
  using At = std::tuple_element_t<N, std::tuple<Ms...>>;

  template <class I>
  static bool invoke(void* iface, std::uint32_t index, wire::Reader& in, wire::Writer& out) {
    using Stub = bool (*)(void*, std::uint32_t, wire::Reader&, wire::Writer&);
    static constexpr std::array<Stub, sizeof...(Ms)> stubs{&Ms::template invoke<I>...};
    return index < count && stubs[index](iface, index, in, out);
  }

  template <class I>
  static constexpr bool methods_of() {
    return (std::is_base_of_v<typename Ms::Object, I> && ... && true);
  }
};

// ---------------------------------------------------------------------------
// The proxy side.

namespace detail {

template <class M, std::size_t... K>
HRESULT remote_call_with(ProxyManager* m, const GUID& iid, std::uint32_t index, typename M::Params& args,
                         std::index_sequence<K...>) {
  Channel* channel = proxy_channel(m);
  wire::Writer w(channel, wire::Writer::Request);
  begin_call(m, w, iid, index);
  auto clear_outs = [&] { (M::template Handler<K>::clear(std::get<K>(args)), ...); };
  if (!(M::template Handler<K>::encode(w, std::get<K>(args)) && ... && true)) {
    clear_outs();
    return w.error() ? w.error() : E_OUTOFMEMORY;
  }
  std::vector<std::uint8_t> reply;
  HRESULT hr = transact(m, w, reply);
  if (FAILED(hr)) {
    clear_outs();
    return hr;
  }
  wire::Reader r(reply.data(), reply.size(), channel, wire::Reader::Reply);
  std::uint32_t result = 0;
  std::uint8_t outs = 0;
  std::tuple<typename M::template Handler<K>::Temp...> temps{};
  bool good = r.u32(result) && r.u8(outs) && outs <= 1;
  if (good && outs == 1)
    good = (M::template Handler<K>::decode(r, std::get<K>(args), std::get<K>(temps)) && ... && true);
  good = good && (r.at_end() || r.fail("unexpected bytes after the answer"));
  auto discard = [&] { (M::template Handler<K>::discard(std::get<K>(temps)), ...); };
  if (!good) {
    discard();
    clear_outs();
    reply_malformed(m, r.error());
    return RPC_X_BAD_STUB_DATA;
  }
  if (FAILED(r.import_failure())) {
    discard();
    clear_outs();
    return r.import_failure();
  }
  if (outs == 0) {
    clear_outs();
  } else {
    (M::template Handler<K>::commit(std::get<K>(args), std::get<K>(temps)), ...);
  }
  return static_cast<HRESULT>(result);
}

template <class M>
HRESULT remote_call(ProxyManager* m, const GUID& iid, std::uint32_t index, typename M::Params args) {
  return remote_call_with<M>(m, iid, index, args, std::make_index_sequence<M::arity>{});
}

template <class M, class... A, std::size_t... K>
consteval bool arguments_match(std::index_sequence<K...>) {
  return (std::is_same_v<std::decay_t<A>, std::decay_t<typename M::template ParamType<K>>> && ... && true);
}

}  // namespace detail

// The IUnknown (and, for dual interfaces, IDispatch) part of every proxy.
template <class I, bool = std::is_base_of_v<IDispatch, I>>
class ProxyRoot : public I, public ProxyNode {
 public:
  explicit ProxyRoot(ProxyManager* m) : manager_(m) {}
  HRESULT QueryInterface(REFIID iid, void** out) override { return detail::proxy_query(manager_, iid, out); }
  ULONG AddRef() override { return detail::proxy_add_ref(manager_); }
  ULONG Release() override { return detail::proxy_release(manager_); }
  IUnknown* interface_pointer() override { return static_cast<I*>(this); }

 protected:
  ProxyManager* manager_;
};

template <class I>
class ProxyRoot<I, true> : public ProxyRoot<I, false> {
 public:
  using ProxyRoot<I, false>::ProxyRoot;
  IDispatch* dispatch_pointer() override { return static_cast<I*>(this); }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_INVALIDARG;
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

// The base of a proxy class: call<N> marshals method N of the table.
template <class I, class Table>
class ProxyOf : public ProxyRoot<I> {
 public:
  using Interface = I;
  using MethodTable = Table;
  explicit ProxyOf(ProxyManager* m) : ProxyRoot<I>(m) {}

 protected:
  template <std::size_t N, class... A>
  HRESULT call(A&&... args) {
    using M = typename Table::template At<N>;
    static_assert(sizeof...(A) == M::arity, "call<N> needs the arguments of method N of the table");
    static_assert(detail::arguments_match<M, A...>(std::make_index_sequence<M::arity>{}),
                  "the arguments differ from the parameters of method N of the table");
    return detail::remote_call<M>(this->manager_, uuid_of<I>(), static_cast<std::uint32_t>(N),
                                  typename M::Params(std::forward<A>(args)...));
  }
};

// ---------------------------------------------------------------------------
// Registration.

struct InterfaceEntry {
  GUID iid;
  std::uint32_t method_count;
  bool (*invoke)(void* iface, std::uint32_t method, wire::Reader& in, wire::Writer& out);
  ProxyNode* (*make_proxy)(ProxyManager* manager);
  bool dispatch;
};

// The registration of an interface while it lives: a static of the module that
// declares the interface, so that a library that is unloaded takes its proxy
// and stub with it. When several modules register one interface, the latest
// one that is still loaded serves.
class InterfaceRegistration {
 public:
  explicit InterfaceRegistration(const InterfaceEntry& entry);
  ~InterfaceRegistration();
  InterfaceRegistration(const InterfaceRegistration&) = delete;
  InterfaceRegistration& operator=(const InterfaceRegistration&) = delete;

 private:
  GUID iid_;
  std::uint64_t token_;
};

// The entry of an interface; false when it is not remotable here.
bool find_interface(const GUID& iid, InterfaceEntry& out);

template <class I, class Table, class Proxy>
InterfaceEntry remotable_entry() {
  static_assert(std::is_base_of_v<ProxyOf<I, Table>, Proxy>, "the proxy derives from ProxyOf<I, Table>");
  static_assert(!std::is_abstract_v<Proxy>, "the proxy must forward every method of the interface");
  static_assert(Table::template methods_of<I>(), "the table holds methods of another interface");
  return InterfaceEntry{
      uuid_of<I>(),
      Table::count,
      &Table::template invoke<I>,
      [](ProxyManager* m) -> ProxyNode* { return new (std::nothrow) Proxy(m); },
      std::is_base_of_v<IDispatch, I>,
  };
}

}  // namespace pal::com

#define FV_REMOTING_CONCAT2(a, b) a##b
#define FV_REMOTING_CONCAT(a, b) FV_REMOTING_CONCAT2(a, b)

// Registers an interface as remotable (see the top of this file).
#define FV_REMOTABLE_INTERFACE(Interface, Table, Proxy)                                   \
  static const ::pal::com::InterfaceRegistration FV_REMOTING_CONCAT(fv_remotable_interface_, \
                                                                    __COUNTER__) {            \
    ::pal::com::remotable_entry<Interface, Table, Proxy>()                                    \
  }
