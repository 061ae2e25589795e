// The scanner object: one connection of the HAL service to the scanner. It
// loads the driver library into the service process, binds its Control and
// Read exports, opens and closes a driver session and serves the four IKPXHAL
// requests of one client (a client object), or runs the button poller and
// receives the device, power and session events (the service-owned object).
//
//   IKPXHALScannerBase   the scanner object's operations
//   CKPXHALScannerBase   implements them; a logging class
//                        ("CKPXHALScannerBase Interface")
//   CKPXHALScanner       replaces ButtonThreadProc with the button poller;
//                        every scanner object is one of these
//
// Requests of a client object arrive one at a time on the service's
// message-loop thread. The object lock is taken by LockScanner, UnlockScanner,
// the close of code 15 and SessionStateChanged; the scan-in-progress lock
// nests inside it, never the other way round.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/log/log_methods.h"
#include "foundation/xml/xml_store.h"
#include "hal/service/public/kpxhal.h"
#include "hal/service/scanner_parent.h"
#include "pal/sharedbuffers/shared_buffers.h"

// The two exports of the driver library as the object binds them.
using LLDControlProc = BOOL (*)(void* pvDevHandle, DWORD dwControlCode, BSTR strXMLIn, BSTR* pstrXMLOut,
                                void* pvBufIn, size_t stBufInSize, void* pvBufOut, size_t* pstBufOutSize,
                                BSTR* pstrResultOut);
using LLDReadProc = BOOL (*)(void* pvDevHandle, BYTE* pbyBufferOut, size_t* pstActualSizeOut, BSTR* pstrMetaOut,
                             DWORD* pdwBoundary);

class IKPXHALScannerBase {
 public:
  virtual ~IKPXHALScannerBase() = default;

  virtual HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) = 0;
  virtual HRESULT raw_UnlockScanner(LONG* lpStatus) = 0;
  virtual HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) = 0;
  virtual HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) = 0;
  virtual int SessionStateChanged(DWORD dwEventType) = 0;
  virtual DWORD ButtonThreadProc() = 0;
  virtual HRESULT CreateConsoleSessionObject(REFCLSID clsid, REFIID iid, void** object) = 0;
  virtual bool IsFirmwareUpdateNeeded() = 0;
  virtual LONG GetLockOwnerPid() = 0;
  virtual IHALScannerParent* GetParent() = 0;
  virtual bool IsCalibrationNeeded() = 0;
  virtual void SetButtonPollingEnabled(bool enabled) = 0;
  virtual void DeviceEvent(DWORD eventType, const std::wstring& deviceName, const GUID& classId) = 0;
  virtual bool EnsureScannerOpen() = 0;
  virtual void CloseScannerSession() = 0;
  virtual void StartButtonThread() = 0;
  virtual void StopButtonThread() = 0;
  virtual DWORD GetDisableButtonsMask(const std::wstring& model) = 0;
  virtual bool GetSleepTimeSettings(const std::wstring& model, DWORD* extended, DWORD* max) = 0;
  virtual bool IsSleepTimerDue() = 0;
  virtual bool WaitNamedEvent(const std::wstring& name, DWORD timeoutMs) = 0;
  virtual bool SignalNamedEvent(const std::wstring& name) = 0;
};

class CKPXHALScannerBase : public IKPXHALScannerBase {
  FV_LOG_METHOD_FAMILY(L"CKPXHALScannerBase Interface");

 public:
  // driverFile: the driver library's file name ("FV7310LD.dll": the library
  // of that name in the package's own folder) or an absolute path; it is
  // loaded by its absolute path only.
  CKPXHALScannerBase(IHALScannerParent* parent, const std::wstring& symbolicName, const std::wstring& driverFile,
                     const std::wstring& firmwareUpdater, bool serviceOwned);
  ~CKPXHALScannerBase() override;
  CKPXHALScannerBase(const CKPXHALScannerBase&) = delete;
  CKPXHALScannerBase& operator=(const CKPXHALScannerBase&) = delete;

  HRESULT raw_LockScanner(LONG lPID, LONG* lpStatus, DWORD dwTimeout) override;
  HRESULT raw_UnlockScanner(LONG* lpStatus) override;
  HRESULT raw_Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override;
  HRESULT raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) override;
  int SessionStateChanged(DWORD dwEventType) override;
  DWORD ButtonThreadProc() override;
  HRESULT CreateConsoleSessionObject(REFCLSID clsid, REFIID iid, void** object) override;
  bool IsFirmwareUpdateNeeded() override;
  LONG GetLockOwnerPid() override { return m_lLockOwnerPid; }
  IHALScannerParent* GetParent() override { return m_pParent; }
  bool IsCalibrationNeeded() override { return false; }
  void SetButtonPollingEnabled(bool enabled) override { m_bPollingEnabled = enabled; }
  void DeviceEvent(DWORD eventType, const std::wstring& deviceName, const GUID& classId) override;
  bool EnsureScannerOpen() override { return m_bSessionOpen != FALSE; }
  void CloseScannerSession() override {}
  void StartButtonThread() override;
  void StopButtonThread() override;
  DWORD GetDisableButtonsMask(const std::wstring& model) override;
  bool GetSleepTimeSettings(const std::wstring& model, DWORD* extended, DWORD* max) override;
  bool IsSleepTimerDue() override { return false; }
  bool WaitNamedEvent(const std::wstring& name, DWORD timeoutMs) override;
  bool SignalNamedEvent(const std::wstring& name) override;

  // State that the service module and the tests read.
  bool IsDriverBound() const { return m_pfnControl && m_pfnRead; }
  bool IsLocked() const { return m_bLocked != FALSE; }
  bool IsSessionOpen() const { return m_bSessionOpen != FALSE; }
  bool IsServiceOwned() const { return m_bServiceOwned; }
  bool IsButtonPollingEnabled() const { return m_bPollingEnabled; }
  const std::wstring& SymbolicName() const { return m_strSymbolicName; }

  // Whether the process that owns the lock (the last one that locked the
  // scanner or announced itself with code 35) has ended, judged by the
  // process handle taken when it became the owner: a later process with the
  // same id is not the owner. False while no owner is set.
  bool HasOwnerEnded();

  // Sets the lock owner and takes the handle by which its end is seen
  // (LockScanner and code 35 set it to the calling process).
  void SetLockOwner(LONG pid);

  // Requests of this object that are running now: the dead-client sweep
  // never deletes an object while one runs.
  std::atomic<int>& RequestsRunning() { return m_requestsRunning; }

 protected:
  // What a driver Control call answered: its result and its Result XML
  // (which the object keeps as text and frees).
  struct LLDAnswer {
    BOOL ok = FALSE;
    bool hasResult = false;
    std::wstring result;
    const wchar_t* text() const { return hasResult ? result.c_str() : L"NULL"; }
  };
  // Calls the driver's Control with the object's device handle (null for
  // `withoutDevice`). An unbound object answers a failure without a call.
  LLDAnswer CallControl(DWORD code, BSTR xmlIn, BSTR* xmlOut, void* bufIn, size_t bufInSize, void* bufOut,
                        size_t* bufOutSize, bool withoutDevice = false);
  // The busy mapping: true when a failed call's Result XML parses and its
  // ErrorCode is LLD_ERR_IN_USE.
  bool IsBusyResult(const LLDAnswer& answer);
  // Parses a Result XML into the result store.
  bool ParseResult(const std::wstring& resultText);
  // The process id of the client whose request runs: the COM layer's peer,
  // not what the client claims (a differing claim is logged).
  LONG CallerProcessId(LONG claimed, const wchar_t* request);

  // Code dispatch (scanner_control.cpp).
  HRESULT ControlOpenScanner();
  // Code 15, and the destructor's release of the driver: unlocks a locked
  // object (clearing its scan-in-progress flag), then closes an open
  // session; E_FAIL when the close failed.
  HRESULT UnlockAndClose();
  HRESULT ControlAllocateRasterBlocks(BSTR strXMLIn, BSTR* strXMLOut);
  HRESULT ControlAllocateVBuffer(BSTR strXMLIn);
  HRESULT ControlReleaseVBuffer(BSTR strXMLIn);
  HRESULT ControlPassThrough(BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);
  HRESULT ControlForward(DWORD cc, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut);

  // Sets the locked flag and keeps the list of client objects that hold the
  // scanner in step with it.
  void SetLocked(bool locked);
  // Whether another client object of this process holds this scanner.
  bool IsHeldByAnotherClient() const;

  // Closes what the object holds: mappings, the raster-block manager, the
  // lock and the session (the destructor's steps).
  void ReleaseEverything();

  IHALScannerParent* m_pParent;
  LONG m_lLockOwnerPid = 0;
  HANDLE m_hLockOwnerProcess = nullptr;  // SYNCHRONIZE handle of the lock owner
  BOOL m_bLocked = FALSE;
  bool m_bPollingEnabled = true;
  std::recursive_mutex m_ObjectLock;
  std::map<std::wstring, HANDLE> m_KeptMappings;
  HMODULE m_hLLD = nullptr;
  LLDControlProc m_pfnControl = nullptr;
  LLDReadProc m_pfnRead = nullptr;
  BOOL m_bSessionOpen = FALSE;
  void* m_pvDevHandle = nullptr;
  // Button thread (the poller of the service-owned object).
  HANDLE m_hButtonThread = nullptr;
  HANDLE m_hButtonStopEvent = nullptr;
  HANDLE m_hButtonStartedEvent = nullptr;
  bool m_bButtonThreadRunning = false;
  std::wstring m_strSymbolicName;
  std::wstring m_strDriverFile;
  std::wstring m_strFirmwareUpdater;
  bool m_bServiceOwned;
  DWORD m_dwFirmwareUpdaterProcess = 0;
  std::unique_ptr<MSXML6StoreSTL> m_pResultStore;
  std::unique_ptr<MSXML6StoreSTL> m_pOperationStore;
  CComPtr<IRasterBlocks> m_pRasterBlockManager;
  std::atomic<int> m_requestsRunning{0};

 private:
  void BindDriver();
  friend class CRasterRead;
};

class CKPXHALScanner : public CKPXHALScannerBase {
 public:
  using CKPXHALScannerBase::CKPXHALScannerBase;
  DWORD ButtonThreadProc() override;
};
