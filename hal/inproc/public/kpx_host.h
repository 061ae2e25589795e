// The scanning host's pipeline interfaces as the in-process HAL sees them:
// the module interfaces a pipeline module serves (IKPXModule, IKPXMemMgr,
// IKPXUIModule) and the host's job object that a source module asks whether
// the job was cancelled. The host (fv-scan) implements the job and drives the
// module through these; the in-process HAL implements the module side.
//
// The payload that Produce fills is the host's raster-block pool: an object
// with IRasterBlocks and IRasterBlockDescriptor of the shared-buffer classes
// (tools/shared-buffers). Produce uses exactly these of its members:
//   IRasterBlocks           14 GetBuffer         out: the pool's shared buffer
//                           20 SetSessionStatus  in: 6 when the job was cancelled
//                           23 PutFrontData      first data operation (bytes)
//                           26 PutBackData       second data operation (bytes)
//   IRasterBlockDescriptor  56 SetMetaData       in: the read's metadata XML
//
// All interfaces here are dual (their slots 0-6 are IUnknown's and
// IDispatch's); their methods stand in slot order. The objects live in the
// host's process, so none of them is remotable.
#pragma once

#include "pal/com/com.h"

struct IKPXModule;

// The host's job. Slots 7-12 are the host's own operations, which a module
// never calls; slot 13 tells whether the job was cancelled.
struct IKPXJob : IDispatch {
  virtual HRESULT get_Name(BSTR* pstrName) = 0;
  virtual HRESULT get_State(LONG* plState) = 0;
  virtual HRESULT Start() = 0;
  virtual HRESULT Cancel() = 0;
  virtual HRESULT get_SheetCount(LONG* plSheets) = 0;
  virtual HRESULT put_SheetCount(LONG lSheets) = 0;
  virtual HRESULT get_Cancelled(VARIANT_BOOL* pbCancelled) = 0;

 protected:
  ~IKPXJob() = default;
};

// A module of the host's image pipeline.
struct IKPXModule : IDispatch {
  // The module's control request; for the in-process HAL the same operation
  // as IKPXHAL::Control.
  virtual HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) = 0;
  // Configures the module for a job. pPipeline is the host's pipeline and
  // lPosition the module's place in it (a source module reads neither);
  // modPrecursor is the module before this one (null for the first); pJob
  // is the job; strSettings the module's settings document.
  virtual HRESULT Configure(IUnknown* pPipeline, IKPXModule* modPrecursor, LONG lPosition, IUnknown* pJob,
                            BSTR strSettings) = 0;
  // Delivers the next unit of work (for a source module: one sheet) into the
  // payload.
  virtual HRESULT Produce(IUnknown* plData) = 0;

 protected:
  ~IKPXModule() = default;
};

// A module that has another process hold the host's named shared buffers.
struct IKPXMemMgr : IDispatch {
  virtual HRESULT CreateMMFile(BSTR strName, LONG lReqSize) = 0;
  virtual HRESULT ReleaseMMFile(BSTR strName) = 0;

 protected:
  ~IKPXMemMgr() = default;
};

// A module with a configuration panel library.
struct IKPXUIModule : IDispatch {
  // The full path of the panel library.
  virtual HRESULT DLLPath(BSTR* strDLLPath) = 0;

 protected:
  ~IKPXUIModule() = default;
};

FV_INTERFACE_ID(IKPXJob, "{B3B5978A-710C-4353-88EF-89A74F41700A}");
FV_INTERFACE_ID(IKPXModule, "{C8C5A43E-5F0B-4C0D-9B61-3E1D2A7B6F01}");
FV_INTERFACE_ID(IKPXMemMgr, "{C8C5A43E-5F0B-4C0D-9B61-3E1D2A7B6F02}");
FV_INTERFACE_ID(IKPXUIModule, "{C8C5A43E-5F0B-4C0D-9B61-3E1D2A7B6F03}");

// The component category of the host's pipeline modules.
inline constexpr GUID CATID_KPXModuleCategory = pal::com::make_guid(L"{8457C2BA-C251-4067-96A9-020BBA31B91B}");
