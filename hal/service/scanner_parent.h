// The parent of a scanner object: the COM object that wraps a client's
// scanner object, or the service module for the service-owned one.
#pragma once

#include "pal/base/types.h"

class CKPXHALScannerBase;

struct IHALScannerParent {
  // The scanner object leaves its client list and is deleted.
  virtual void ReleaseScanner() = 0;
  // The dead-client sweep.
  virtual void ReleaseDeadClients() = 0;
  virtual void DisableButtonThread(CKPXHALScannerBase* scanner, DWORD processId) = 0;
  virtual void EnableButtonThread(CKPXHALScannerBase* scanner) = 0;

 protected:
  ~IHALScannerParent() = default;
};
