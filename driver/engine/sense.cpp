// Sense decoding: REQUEST SENSE, the mapping of a sense (key, ASC, ASCQ) to
// a result code and the engine's name for the condition, and the English
// texts of the result codes.
#include <iterator>

#include "driver/engine/sense_table.h"
#include "driver/engine/tessaline_interface.h"
#include "driver/log_sites.h"

namespace {

// Only the pointer is kept, so a text must live as long as the program, as string literals do.
struct TextRow {
  int code;
  const wchar_t* text;
};

// These texts are named because more than one code uses them, for example 2 and 8 for a jam or 40
// to 42 for the lamp.
constexpr const wchar_t* kJamText = L"An item is jammed in the scanner.";
constexpr const wchar_t* kDoubleFeedText = L"Multiple pages were fed through the ADF at one time.";
constexpr const wchar_t* kLampText = L"The scanner lamp cannot be turned on.";
constexpr const wchar_t* kDramText = L"A Read/Write operation to DRAM failed.";
constexpr const wchar_t* kDogEarText = L"Folded corner detected on the last page scanned.";

// GetErrorText takes the first row that matches, so the order is free as long as no code appears
// twice. A code without a row, such as 0x8003, gets the fallback text.
constexpr TextRow kTextRows[] = {
    {0, L"OK"},
    {1, L"Unknown Error"},
    {2, kJamText},
    {8, kJamText},
    {3, L"Device Not Ready"},
    {4, L"The ADF cover is open."},
    {6, L"Separation sheet detected."},
    {7, L"No documents are loaded in the scanner. Place a document in the scanner. Click on Retry to continue "
        L"scanning."},
    {10, kDoubleFeedText},
    {70, kDoubleFeedText},
    {12, L"Invalid Field in Parameter List"},
    {13, L"Invalid Parameter List Length"},
    {14, L"Bad Parameter"},
    {15, L"The wrong parameter has been passed to the called function."},
    {19, L"Mechanical Error"},
    {21, L"Invalid Command"},
    {29, L"No Sense Information"},
    {30, L"Communication Error"},
    {31, L"The scan has been canceled by the user or by an application command."},
    {32, L"Device or Bus Reset Detected"},
    {33, L"Invalid Window Combination"},
    {34, L"Command Cleared"},
    {35, L"Write NVM operation failed."},
    {37, L"Target Failure"},
    {38, L"SCSI Parity Error"},
    {39, L"SCSI Messge Error"},
    {40, kLampText},
    {41, kLampText},
    {42, kLampText},
    {43, L"Head Position Error"},
    {44, L"Firmware Mismatch"},
    {45, L"Multisource Feed"},
    {46, L"Filter Position Error"},
    {47, L"Mechanical Position Error"},
    {48, L"Flatbed Home Sensor Error"},
    {49, L"ADF Home Sensor Error"},
    {50, L"The scanner is locked."},
    {51, L"Invalid Identity Bit"},
    {52, L"Unknown Message"},
    {54, L"Scanner Busy"},
    {55, L"Vendor Specific"},
    {56, L"Invalid Operation Code"},
    {57, L"Invalid CDB Field"},
    {58, L"LUN Unsupported"},
    {59, kDramText},
    {60, kDramText},
    {61, L"An error occured while scanning a long document."},
    {62, L"ADF Pre-feeding"},
    {63, L"Flatbed Cover Open"},
    {64, L"ADF Paper Start"},
    {65, L"Mutli ADF Paper End Start"},
    {66, L"Mutli ADF Paper End"},
    {67, L"Skewed page detected."},
    {71, kDogEarText},
    {72, kDogEarText},
    {73, L"Stapled page detected."},
    {74, L"The imprinter cover is open."},
    {0x8000, L"Cannot connect to the scanner."},
    {0x8001, L"Timeout Expired"},
    {0x8002, L"Driver Crashed"},
};

}  // namespace

// Fetches the sense into the caller's record and turns its Information field to host order in
// place. Callers must not reverse that field again. A null pointer returns false before any
// command is sent.
bool CTessalineInterface::RequestSense(SenseData* sense) {
  LLD_INFO(L"RequestSense Entered");
  if (!sense) return false;
  // Byte 4 is the allocation length, 0x12 or 18 bytes, and has to agree with the size of SenseData
  // that is passed as the transfer length.
  static constexpr BYTE kCdb[6] = {0x03, 0x00, 0x00, 0x00, 0x12, 0x00};
  const bool ok = DoSCSICommand(kCdb, sizeof kCdb, sense, sizeof(SenseData), kDataIn, true);
  // The Information field from wire order to host order.
  ReverseInformation(*sense);
  _getFeatureFlag();
  // The text is built only when the data flag asks for it and a log object exists, which spares
  // the formatting otherwise.
  if ((_getDataFlag() & LogEntryInfo) && GetLogObject()) {
    const SenseData& s = *sense;
    std::wstring text = CLogInterface::Format(L"ErrCode = 0x%02X", s.ErrCode);
    text += CLogInterface::Format(L"SegmentNum = 0x%02X\n", s.SegmentNum);
    text += CLogInterface::Format(L"SenseKey = 0x%02X\n", s.SenseKey);
    text += CLogInterface::Format(L"InfoBytes = %d\n", SenseInformation(s));
    text += CLogInterface::Format(L"SenseLen = 0x%02X\n", s.SenseLen);
    text += L"CmdSpecificInfo: " + CLogInterface::FormatHexBytes(s.CmdSpecificInfo, 4) + L"\n";
    text += CLogInterface::Format(L"SenseCode = 0x%02X\n", s.SenseCode);
    text += CLogInterface::Format(L"SenseQualifier = 0x%02X\n", s.SenseQualifier);
    text += CLogInterface::Format(L"FRUCode = 0x%02X\n", s.FRUCode);
    text += L"SenseKeySpecific: " + CLogInterface::FormatHexBytes(s.SenseKeySpecific, 3) + L"\n";
    // The text is passed as an argument and not as the format, so a percent sign in it could not
    // be taken for a conversion.
    _LogDataFmtInfo(L"%s", text.c_str());
  }
  LLD_INFO(L"RequestSense Exit. [%s]", ok ? L"TRUE" : L"FALSE");
  return ok;
}

// Returns the code of the first row matching key, ASC and ASCQ together, and stores that row's
// name in m_strEngineError as a side effect. A null or unlisted sense gives 1, the unknown error.
LLDError CTessalineInterface::SenseToError(const SenseData* sense) {
  // Set before any return, so a name from an earlier sense cannot survive a lookup that finds
  // nothing.
  m_strEngineError = L"ERR UNKNOWN";
  if (!sense) return 1;
  // The upper bits hold flags such as end of medium (0x40) and incorrect length (0x20). Without
  // the mask, 0x45 would not match the rows for key 5.
  const BYTE key = sense->SenseKey & 0x0F;
  for (const SenseRow& row : kSenseRows) {
    if (row.key == key && row.asc == sense->SenseCode && row.ascq == sense->SenseQualifier) {
      m_strEngineError = row.name;
      return row.code;
    }
  }
  return 1;
}

// Calls SenseToError only for the name it stores and drops the code. The name is thus always
// derived from the sense kept at this moment, and m_strEngineError is overwritten.
std::wstring CTessalineInterface::GetSenseText() {
  SenseToError(&m_keptSense);
  return m_strEngineError;
}

// Works from the code alone and leaves the kept sense and the engine's name untouched.
std::wstring CTessalineInterface::GetErrorText(int code) {
  for (const TextRow& row : kTextRows)
    if (row.code == code) return row.text;
  return L"Unknown Error Code";
}
