// The setup custom actions that the installer engine calls: one argument, the
// running installation; the result is a Windows error code (0 success, 10 a
// failed installer run).
#pragma once

#include "pal/base/types.h"
#include "pal/msi/msi.h"

extern "C" {
UINT Initialize(MSIHANDLE install);
UINT PrepareInstallation(MSIHANDLE install);
UINT InstallDriver(MSIHANDLE install);
UINT UninstallDriver(MSIHANDLE install);
UINT CleanupInstallation(MSIHANDLE install);
UINT LaunchInstallationPicture(MSIHANDLE install);
UINT SignalHWChange(MSIHANDLE install);
UINT CleanupRegistry(MSIHANDLE install);
UINT MSIStopRequest(MSIHANDLE install);
}
