// CUSBDevice: the still-image USB driver's side of the transport: the vendor
// and product identifiers taken from the device path, the pipe reset and
// cancel controls, and the opening that clears stale data from the pipes.
#pragma once

#include "driver/transport/device.h"

class CUSBDevice : public CDevice {
 public:
  // Pipe numbers of the still-image USB driver.
  static constexpr DWORD kBulkInPipe = 1;
  static constexpr DWORD kBulkOutPipe = 2;

  CUSBDevice() = default;

  FV_LOG_METHOD_FAMILY(L"USB Device");

 public:
  void UniqueNameChanged() override;
  bool IoErrorOccurred(DWORD error, int retry, int direction) override;
  virtual bool OpenPipes(bool reset);

  bool ResetPipe(DWORD pipe);
  bool CancelPipeIo(DWORD pipe);

  // From the path; 0 when the path has no "vid_" or "pid_" part.
  DWORD GetVendorId() const { return m_ulVendorId; }
  DWORD GetProductId() const { return m_ulProductId; }

 private:
  bool PipeControl(DWORD code, DWORD pipe);

  DWORD m_ulVendorId = 0;
  DWORD m_ulProductId = 0;
};
