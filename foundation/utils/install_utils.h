// The installer utilities that the driver library, the HAL service and the
// in-process HAL carry (the pumping wait, a file's version text): one source
// with the installer's, in setup/installer/utils.
#pragma once

#include "setup/installer/utils/setup_utils.h"
