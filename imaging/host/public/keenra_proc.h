// IKeenraProc, the interface of the image filter host KeenraProcess, and the
// identifiers of its class, remotable through the COM layer. A client
// includes this header and nothing else of the host.
//
// The host turns a page upright: the client creates a shared buffer
// (VBuffer) holding a packed DIB, calls DoOperation with the buffer's name and
// size, and gets the page back in place (no output name) or in a new buffer
// whose name is returned and which it frees with ReleaseMM.
#pragma once

#include "pal/com/com.h"

struct IKeenraProc : IDispatch {
  virtual HRESULT Initialize(BSTR bstrConfig) = 0;  // slot 7
  virtual HRESULT DoOperation(LONG lOpCode, BSTR bstrConfig, BSTR bstrInMMName, LONG lInSize, BSTR* pbstrOutMMName,
                              LONG* plOutSize, LONG* plStatus) = 0;  // 8
  virtual HRESULT ReleaseMM(BSTR bstrMMName) = 0;                    // 9
  virtual HRESULT Uninitialize() = 0;                                // 10

 protected:
  ~IKeenraProc() = default;
};

FV_INTERFACE_ID(IKeenraProc, "{A533862F-4355-4701-98FC-CE4A2449A2B3}");

inline constexpr const IID& IID_IKeenraProc = pal::com::uuid_of<IKeenraProc>();
inline constexpr CLSID CLSID_KeenraProc = pal::com::make_guid(L"{8484E90D-1888-41CF-854B-1A7EE1A24FDC}");
inline constexpr GUID APPID_KeenraProcess = pal::com::make_guid(L"{DD964D57-7935-4CF4-890B-A67A328D8AF2}");
inline constexpr GUID LIBID_KeenraProcessLib = pal::com::make_guid(L"{B8B203A1-D6B8-450B-8678-B35A2D577697}");

namespace keenra {

using IKeenraProcMethods = pal::com::Methods<
    pal::com::Method<&IKeenraProc::Initialize, pal::com::In>,
    pal::com::Method<&IKeenraProc::DoOperation, pal::com::In, pal::com::In, pal::com::In, pal::com::In,
                     pal::com::Out, pal::com::Out, pal::com::Out>,
    pal::com::Method<&IKeenraProc::ReleaseMM, pal::com::In>, pal::com::Method<&IKeenraProc::Uninitialize>>;

class IKeenraProcProxy final : public pal::com::ProxyOf<IKeenraProc, IKeenraProcMethods> {
 public:
  using ProxyOf::ProxyOf;
  HRESULT Initialize(BSTR bstrConfig) override { return call<0>(bstrConfig); }
  HRESULT DoOperation(LONG lOpCode, BSTR bstrConfig, BSTR bstrInMMName, LONG lInSize, BSTR* pbstrOutMMName,
                      LONG* plOutSize, LONG* plStatus) override {
    return call<1>(lOpCode, bstrConfig, bstrInMMName, lInSize, pbstrOutMMName, plOutSize, plStatus);
  }
  HRESULT ReleaseMM(BSTR bstrMMName) override { return call<2>(bstrMMName); }
  HRESULT Uninitialize() override { return call<3>(); }
};

inline const pal::com::InterfaceRegistration kIKeenraProcRegistration{
    pal::com::remotable_entry<IKeenraProc, IKeenraProcMethods, IKeenraProcProxy>()};

}  // namespace keenra
