// IKPXHAL, the interface through which clients reach the HAL service's
// scanner, and its event interface, both remotable through the COM layer.
//
// A client includes this header and nothing else of the service: the method
// tables and the proxies are here, and the interface registers itself (once
// per module that includes the header) with the COM layer's generic proxy and
// stub, so a process that links none of the service's code can call a
// scanner object of the service process.
//
// Results travel unchanged, the positive 12 and 170 of Control and
// LockScanner included (kpxhal_codes.h); compare the value, do not only test
// SUCCEEDED.
#pragma once

#include "pal/com/com.h"

// The scanner interface: after the methods of IDispatch, in this order.
struct IKPXHAL : IDispatch {
  // Locks the scanner for this object's client; the driver's lock waits up to
  // dwTimeout ms (the service caps it, see kKPXHALMaxLockTimeoutMs).
  virtual HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) = 0;
  virtual HRESULT UnlockScanner(LONG* lpStatus) = 0;
  // One HAL control code (KPXHAL_CC_* in bits 0-7 of lCC).
  virtual HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) = 0;
  // Reads raster blocks into the named raster buffer until a block ends at
  // lSessionBoundary or above, then writes the MetaBufferRecord
  // (meta_buffer.h) into the named metadata buffer ("None": none).
  virtual HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) = 0;

 protected:
  ~IKPXHAL() = default;
};

// The event interface of the scanner objects' connection point. The service
// never fires an event, so it has no methods of its own.
struct IKPXHALEvents : IDispatch {
 protected:
  ~IKPXHALEvents() = default;
};

FV_INTERFACE_ID(IKPXHAL, "{7844D642-12BB-435B-B110-636EBA93D706}");
FV_INTERFACE_ID(IKPXHALEvents, "{3E1B6F52-8C0D-4A57-9E61-2F4C7D0B9A13}");

inline constexpr const IID& IID_IKPXHAL = pal::com::uuid_of<IKPXHAL>();
inline constexpr const IID& DIID_IKPXHALEvents = pal::com::uuid_of<IKPXHALEvents>();

namespace kpxhal {

using IKPXHALMethods = pal::com::Methods<
    pal::com::Method<&IKPXHAL::LockScanner, pal::com::In, pal::com::Out, pal::com::In>,
    pal::com::Method<&IKPXHAL::UnlockScanner, pal::com::Out>,
    pal::com::Method<&IKPXHAL::Control, pal::com::In, pal::com::In, pal::com::Out, pal::com::InOut,
                     pal::com::InOut>,
    pal::com::Method<&IKPXHAL::Read, pal::com::In, pal::com::In, pal::com::In>>;

using IKPXHALEventsMethods = pal::com::Methods<>;

class IKPXHALProxy final : public pal::com::ProxyOf<IKPXHAL, IKPXHALMethods> {
 public:
  using ProxyOf::ProxyOf;
  HRESULT LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override {
    return call<0>(lPID, lpStatus, dwTimeout);
  }
  HRESULT UnlockScanner(LONG* lpStatus) override { return call<1>(lpStatus); }
  HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override {
    return call<2>(lCC, strXMLIn, strXMLOut, pvBufIn, pvBufOut);
  }
  HRESULT Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override {
    return call<3>(strMMRasterName, strMMMetaData, lSessionBoundary);
  }
};

class IKPXHALEventsProxy final : public pal::com::ProxyOf<IKPXHALEvents, IKPXHALEventsMethods> {
 public:
  using ProxyOf::ProxyOf;
};

// One registration per module that includes this header (inline variables
// are made once per module).
inline const pal::com::InterfaceRegistration kIKPXHALRegistration{
    pal::com::remotable_entry<IKPXHAL, IKPXHALMethods, IKPXHALProxy>()};
inline const pal::com::InterfaceRegistration kIKPXHALEventsRegistration{
    pal::com::remotable_entry<IKPXHALEvents, IKPXHALEventsMethods, IKPXHALEventsProxy>()};

}  // namespace kpxhal
