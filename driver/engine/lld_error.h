// The driver's result codes: 0 for success, 1 to 75 from the scanner's
// sense data and conditions, and the driver's own codes from 0x8000.
#pragma once

#include "pal/base/types.h"

using LLDError = DWORD;

constexpr LLDError LLD_OK = 0;
constexpr LLDError LLD_ERR_JAMMED = 2;
constexpr LLDError LLD_ERR_ADF_CABLE = 75;
constexpr LLDError LLD_ERR_CANNOT_CONNECT = 0x8000;
constexpr LLDError LLD_ERR_TIMEOUT = 0x8001;
constexpr LLDError LLD_ERR_UNEXPECTED = 0x8002;
constexpr LLDError LLD_ERR_INVALID_HANDLE = 0x8003;
constexpr LLDError LLD_ERR_INVALID_XML = 0x8004;
constexpr LLDError LLD_ERR_INVALID_PARAMETER = 0x8005;
constexpr LLDError LLD_ERR_INVALID_XML_VALUE = 0x8006;
constexpr LLDError LLD_ERR_WRONG_SEQUENCE = 0x8007;
constexpr LLDError LLD_ERR_IN_USE = 0x8008;
constexpr LLDError LLD_ERR_OUT_OF_MEMORY = 0x8009;
constexpr LLDError LLD_ERR_NOT_IMPLEMENTED = 0x800A;
constexpr LLDError LLD_ERR_LAMP_WARMING = 0x800B;
constexpr LLDError LLD_ERR_VALUE_ADJUSTED = 0x800C;
