// The COM interfaces of the diagnostics-configuration server DiagConfigServer
// (type library ZelDiagnosticConfigLib), with their identifiers and their
// methods in table order. The sink's COM connection calls them; the
// package's own server in tools/diagconfig implements them.
#pragma once

#include "pal/com/unknown.h"

// The server's configuration: which features of a component log at which
// levels, and which log-emitter library gets the lines. Methods 3, 4, 6 and
// 8 of the table are not used by the sink; the slots keep the order.
struct IDiagConfig : IDispatch {
  // The flags of a feature that a logging class registers now (the server
  // may remember the name for the component's feature list).
  virtual HRESULT RegisterFeatureFlags(BSTR feature, DWORD* flags) = 0;
  // The flags of a feature of the current component.
  virtual HRESULT GetFeatureFlags(BSTR feature, DWORD* flags) = 0;
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT SetCompany(BSTR company) = 0;
  virtual HRESULT Reserved6() = 0;
  // The component that the next flags requests are about.
  virtual HRESULT SetComponent(BSTR component) = 0;
  virtual HRESULT Reserved8() = 0;
  // The component's features, an object with IDiagFeatureList.
  virtual HRESULT GetFeatureList(BSTR component, IUnknown** list) = 0;
  // The path of the log-emitter library.
  virtual HRESULT GetEmitterPath(BSTR* path) = 0;

 protected:
  ~IDiagConfig() = default;
};

// A list of feature names.
struct IDiagFeatureList : IDispatch {
  virtual HRESULT Reserved1() = 0;
  // The name at an index from 1.
  virtual HRESULT Item(LONG index, BSTR* feature) = 0;
  virtual HRESULT Count(LONG* count) = 0;

 protected:
  ~IDiagFeatureList() = default;
};

// The server's event interface, a dispatch interface: dispatch id 1,
// without parameters, says that the configuration has changed; the handler
// answers a 4-byte integer.
struct _IZelDiagConfigEvents : IDispatch {
 protected:
  ~_IZelDiagConfigEvents() = default;
};

#define DISPID_DIAGCONFIG_CHANGED 1

FV_INTERFACE_ID(IDiagConfig, "{080AEA10-544D-4930-A730-E723C4C3EEED}");
FV_INTERFACE_ID(IDiagFeatureList, "{2A3E6AFB-6708-401F-975E-EDF23668F4BD}");
FV_INTERFACE_ID(_IZelDiagConfigEvents, "{4910CBCE-26EA-46C2-A5AB-E5C79E66DAA0}");

// IDispatch's own methods for the objects of these interfaces, which are
// called through their method tables and carry no type information.
template <class I>
class CDiagDispatch : public I {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 protected:
  ~CDiagDispatch() = default;
};

inline constexpr const IID& IID_IDiagConfig = pal::com::uuid_of<IDiagConfig>();
inline constexpr const IID& IID_IDiagFeatureList = pal::com::uuid_of<IDiagFeatureList>();
inline constexpr const IID& DIID__IZelDiagConfigEvents = pal::com::uuid_of<_IZelDiagConfigEvents>();
inline constexpr CLSID CLSID_DiagConfigServer = pal::com::make_guid(L"{45B835A2-13B9-4254-BD73-7B7607B19E19}");
