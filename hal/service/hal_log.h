// The logging pattern of the scanner object's sites, the one the driver
// classes use: test the level's flag first, format only when a log object is
// there.
#pragma once

#include "driver/log_sites.h"

#define HAL_ERROR(...) LLD_ERROR(__VA_ARGS__)
#define HAL_WARN(...) LLD_WARN(__VA_ARGS__)
#define HAL_INFO(...) LLD_INFO(__VA_ARGS__)
#define HAL_DATA_INFO(...) LLD_DATA_INFO(__VA_ARGS__)
