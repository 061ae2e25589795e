// Stopping a service with a time limit, for the installation code that the
// driver library, the HAL service and the in-process HAL carry: one source
// with the installer's, in setup/installer/utils.
#pragma once

#include "setup/installer/utils/setup_utils.h"
