// The scanner's sense conditions: each sense (key, ASC, ASCQ) with the
// driver result code it maps to and the engine's own name for it. The
// command layer maps senses with it; a host that is told a result code can
// name the conditions behind it.
#pragma once

#include "driver/engine/lld_error.h"

struct SenseRow {
  BYTE key;
  BYTE asc;
  BYTE ascq;
  LLDError code;
  const wchar_t* name;
};

inline constexpr SenseRow kSenseRows[] = {
    {0x0, 0x00, 0x00, 0, L"NO SENSE"},
    {0x2, 0x00, 0x00, 3, L"NOT READY"},
    {0x2, 0x04, 0x01, 3, L"LOGICAL UNIT IS IN PROCESS OF BECOMING READY"},
    {0x2, 0x04, 0x80, 4, L"DOOR OPEN"},
    {0x2, 0x04, 0x82, 74, L"IMPRINTER DOOR OPEN"},
    {0x2, 0x04, 0x84, 74, L"IMPRINTER DOOR OPEN"},
    {0x2, 0x80, 0x01, 5, L"SCANNER STOPPED"},
    {0x2, 0x80, 0x02, 6, L"ADF STOPPED"},
    {0x3, 0x3A, 0x00, 7, L"MEDIUM NOT PRESENT"},
    {0x3, 0x80, 0x01, LLD_ERR_JAMMED, L"JAMMING AT DOCUMENT LEAD"},
    {0x3, 0x80, 0x02, LLD_ERR_JAMMED, L"JAMMING AT DOCUMENT DISCHARGE 1"},
    {0x3, 0x80, 0x04, LLD_ERR_JAMMED, L"DOCUMENT INTERNAL REST"},
    {0x3, 0x80, 0x06, LLD_ERR_JAMMED, L"JAMMING AT DOCUMENT FEED 1"},
    {0x3, 0x80, 0x07, LLD_ERR_JAMMED, L"JAMMING AT DOCUMENT FEED 2"},
    {0x3, 0x80, 0x08, LLD_ERR_JAMMED, L"JAMMING AT DOCUMENT FEED 3"},
    {0x3, 0x80, 0x09, LLD_ERR_JAMMED, L"JAMMING AT DOCUMENT FEED 4"},
    {0x3, 0x80, 0x0A, 67, L"SKEW ERROR"},
    {0x3, 0x80, 0x0B, 9, L"MINIMUM MEDIA ERROR"},
    {0x3, 0x80, 0x0C, 9, L"MEDIA LENGTH ERROR"},
    {0x3, 0x80, 0x0D, 10, L"DOUBLE FEED ERROR"},
    {0x3, 0x80, 0x0E, 11, L"BARCODE ERROR"},
    {0x3, 0x80, 0x0F, 73, L"STAPLED DOCS ERROR"},
    {0x3, 0x80, 0x10, 73, L"STAPLED DOCS ERROR"},
    {0x3, 0x80, 0x11, 73, L"STAPLED DOCS ERROR"},
    {0x3, 0x80, 0x8D, 70, L"DOUBLE FEED ERROR WAIT"},
    {0x3, 0x80, 0x9D, 71, L"DOG EAR ERROR"},
    {0x3, 0x80, 0x9E, 72, L"DOG EAR ERROR WAIT"},
    {0x4, 0x08, 0x80, 14, L"INTERNAL PARAMETER ERROR"},
    {0x4, 0x08, 0x81, 11, L"INTERNAL DMA ERROR"},
    {0x4, 0x08, 0x82, 11, L"INTERNAL COMMAND ERROR"},
    {0x4, 0x08, 0x83, 11, L"INTERNAL COMMUNICATION ERROR"},
    {0x4, 0x44, 0x80, 11, L"INTERNAL RAM ERROR"},
    {0x4, 0x44, 0x81, 16, L"INTERNAL EEPROM ERROR"},
    {0x4, 0x44, 0x82, 11, L"FPGA ERROR"},
    {0x4, 0x47, 0x00, 17, L"SCSI PARITY ERROR"},
    {0x4, 0x80, 0x01, 18, L"LAMP FAILURE WITHIN REGULAR TEMPETATURE"},
    {0x4, 0x80, 0x02, 19, L"DOCUMENT SIZE DETECT ERROR"},
    {0x4, 0x80, 0x04, 19, L"DOCUMENT HOPPER ERROR"},
    {0x4, 0x80, 0x05, 19, L"DOCUMENT SENSOR ADJUST ERROR"},
    {0x4, 0x80, 0x07, 20, L"CARRIAGE ERROR"},
    {0x5, 0x1A, 0x00, 14, L"PARAMETER LIST LENGTH ERROR"},
    {0x5, 0x20, 0x00, 21, L"INVALID COMMAND OPERATION CODE"},
    {0x5, 0x24, 0x00, 22, L"INVALID FIELD IN CDB"},
    {0x5, 0x25, 0x00, 23, L"LOGICAL UNIT NOT SUPPORTED"},
    {0x5, 0x26, 0x00, 24, L"INVALID FIELD IN PARAMETER LIST"},
    {0x5, 0x2C, 0x01, 25, L"TOO MANY WINDOWS SPECIFIED"},
    {0x5, 0x2C, 0x02, 25, L"INVALID COMBINATION OF WINDOWS SPECIFIED"},
    {0x5, 0x2C, 0x80, 26, L"OUT OF SCANNING AREA (NOT ENOUGH MEMORY)"},
    {0x5, 0x2C, 0x81, 23, L"NO BACK SCANNING UNIT"},
    {0x5, 0x2C, 0x82, 23, L"NO IMPRINTER UNIT"},
    {0x5, 0x3D, 0x00, 27, L"INVALID BITS IN IDENTIFY MESSAGE"},
    {0x6, 0x29, 0x00, 27, L"UNIT ATTENTION"},
    {0xB, 0x1B, 0x00, 28, L"SYNCRONOUS DATA TRANSFER ERROR"},
    {0xB, 0x43, 0x00, 27, L"MESSAGE ERROR"},
    {0xB, 0x49, 0x00, 27, L"INVALID MESSAGE ERROR"},
    {0xB, 0x80, 0x01, 28, L"IMAGE DATA TRANSFERRING ERROR"},
    // Senses of the driver's own: a command that failed without a sense to
    // read, and a scanner that stayed busy for longer than the command's
    // time-out.
    {0xF, 0xFF, 0xFF, LLD_ERR_CANNOT_CONNECT, L"Cannot connect to the scanner."},
    {0xF, 0xFF, 0xFE, LLD_ERR_TIMEOUT, L"Timeout Expired"},
};
