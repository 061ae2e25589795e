// CKPXHALScannerInProc: the in-process HAL object's work, behind the COM
// coclass of inproc_module.cpp.
//
// On its IKPXHAL side it answers the HAL-ID list itself, opens the HAL
// service object of the device the host picked (code 14, then code 35 with
// this process's id) and forwards every other request to it. On its pipeline
// side (IKPXModule, IKPXMemMgr, IKPXUIModule) it configures a job, hands one
// sheet per Produce from the shared buffers the service fills, and has the
// service hold the host's named buffers.
//
// Only LockScanner and UnlockScanner take the object lock; callers serialise
// Control, Read, Configure and Produce on one object.
#pragma once

#include <array>
#include <mutex>
#include <string>

#include "foundation/log/log_methods.h"
#include "hal/inproc/control_word.h"
#include "hal/inproc/public/kpx_host.h"
#include "hal/service/public/kpxhal.h"
#include "hal/service/public/kpxhal_classes.h"
#include "hal/service/public/kpxhal_codes.h"
#include "pal/sharedbuffers/shared_buffers.h"

namespace fvinproc {

// The number of HAL service classes (one per device instance).
inline constexpr std::size_t kServiceClassCount = kpxhal::kHalClassCount;

// A MetaBufferRecord that points outside the mapped buffer.
inline constexpr HRESULT kMalformedMetaRecord = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

// A second open for another device while a service is open.
inline constexpr HRESULT kOtherServiceOpen = HRESULT_FROM_WIN32(ERROR_BUSY);

}  // namespace fvinproc

class CKPXHALScannerInProc {
  FV_LOG_METHOD_FAMILY(L"CKPXHALScannerInProc Interface");

 public:
  CKPXHALScannerInProc();
  virtual ~CKPXHALScannerInProc();
  CKPXHALScannerInProc(const CKPXHALScannerInProc&) = delete;
  CKPXHALScannerInProc& operator=(const CKPXHALScannerInProc&) = delete;

  // The coclass answers its IKPXMemMgr; null here.
  virtual IKPXMemMgr* GetMemMgr() { return nullptr; }

  // IKPXHAL.
  virtual HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout);
  virtual HRESULT raw_UnlockScanner(LONG* lpStatus);
  virtual HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary);
  virtual HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);

  // IKPXModule, IKPXMemMgr, IKPXUIModule.
  virtual HRESULT Configure(IUnknown* pPipeline, IKPXModule* modPrecursor, LONG lPosition, IUnknown* pJob,
                            BSTR strSettings);
  virtual HRESULT Produce(IUnknown* plData);
  virtual HRESULT CreateMMFile(BSTR strName, LONG lReqSize);
  virtual HRESULT ReleaseMMFile(BSTR strName);
  virtual HRESULT raw_DLLPath(BSTR* strDLLPath);

  // Sends one control code through the object's own raw_Control, with a
  // fresh output string and two empty buffers; an output string that comes
  // back is logged and freed.
  HRESULT SendHALControl(DWORD code, const wchar_t* xmlIn);

  // The HAL-ID list of code 0.
  std::wstring HalIdListXml() const;

 protected:
  // The texts that the coclass fills.
  std::wstring m_modelName;
  std::array<std::wstring, fvinproc::kServiceClassCount> m_serviceClassTexts;
  std::wstring m_ownFileName;
  std::wstring m_panelFileName;

 private:
  HRESULT Forward(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
  HRESULT OpenScanner(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
  HRESULT RegisterProcess();
  bool IsServiceClass(const CLSID& clsid) const;
  HRESULT CreateMetaBuffer();
  HRESULT DeliverMetaData(IRasterBlocks* blocks, IRasterBlockDescriptor* descriptor);

  std::mutex m_objectLock;
  bool m_locked = false;
  CComPtr<IKPXHAL> m_service;
  CComPtr<IVBuffer> m_metaBuffer;
  CComPtr<IKPXJob> m_job;
  CLSID m_serviceClsid{};
  // The class of the open service (m_serviceClsid holds the last one asked).
  CLSID m_openClsid{};
};
