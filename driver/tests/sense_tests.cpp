// The mapping of senses to result codes and engine names, and the texts of
// the result codes.
#include <gtest/gtest.h>

#include <sstream>

#include "driver/engine/tessaline_interface.h"

namespace {

// 0x70 is the SCSI response code for a current error in fixed format, so each sense built here has
// the shape of one a device reports. The braces zero the remaining fields, which leaves key, code
// and qualifier as the only things that differ between test cases.
SenseData Sense(BYTE key, BYTE asc, BYTE ascq) {
  SenseData s{};
  s.ErrCode = 0x70;
  s.SenseKey = key;
  s.SenseCode = asc;
  s.SenseQualifier = ascq;
  return s;
}

// key asc ascq code name, as the scanner engine's documentation lists them.
constexpr const char* kSenseTable = R"(
0 00 00 0 NO SENSE
2 00 00 3 NOT READY
2 04 01 3 LOGICAL UNIT IS IN PROCESS OF BECOMING READY
2 04 80 4 DOOR OPEN
2 04 82 74 IMPRINTER DOOR OPEN
2 04 84 74 IMPRINTER DOOR OPEN
2 80 01 5 SCANNER STOPPED
2 80 02 6 ADF STOPPED
3 3A 00 7 MEDIUM NOT PRESENT
3 80 01 2 JAMMING AT DOCUMENT LEAD
3 80 02 2 JAMMING AT DOCUMENT DISCHARGE 1
3 80 04 2 DOCUMENT INTERNAL REST
3 80 06 2 JAMMING AT DOCUMENT FEED 1
3 80 07 2 JAMMING AT DOCUMENT FEED 2
3 80 08 2 JAMMING AT DOCUMENT FEED 3
3 80 09 2 JAMMING AT DOCUMENT FEED 4
3 80 0A 67 SKEW ERROR
3 80 0B 9 MINIMUM MEDIA ERROR
3 80 0C 9 MEDIA LENGTH ERROR
3 80 0D 10 DOUBLE FEED ERROR
3 80 0E 11 BARCODE ERROR
3 80 0F 73 STAPLED DOCS ERROR
3 80 10 73 STAPLED DOCS ERROR
3 80 11 73 STAPLED DOCS ERROR
3 80 8D 70 DOUBLE FEED ERROR WAIT
3 80 9D 71 DOG EAR ERROR
3 80 9E 72 DOG EAR ERROR WAIT
4 08 80 14 INTERNAL PARAMETER ERROR
4 08 81 11 INTERNAL DMA ERROR
4 08 82 11 INTERNAL COMMAND ERROR
4 08 83 11 INTERNAL COMMUNICATION ERROR
4 44 80 11 INTERNAL RAM ERROR
4 44 81 16 INTERNAL EEPROM ERROR
4 44 82 11 FPGA ERROR
4 47 00 17 SCSI PARITY ERROR
4 80 01 18 LAMP FAILURE WITHIN REGULAR TEMPETATURE
4 80 02 19 DOCUMENT SIZE DETECT ERROR
4 80 04 19 DOCUMENT HOPPER ERROR
4 80 05 19 DOCUMENT SENSOR ADJUST ERROR
4 80 07 20 CARRIAGE ERROR
5 1A 00 14 PARAMETER LIST LENGTH ERROR
5 20 00 21 INVALID COMMAND OPERATION CODE
5 24 00 22 INVALID FIELD IN CDB
5 25 00 23 LOGICAL UNIT NOT SUPPORTED
5 26 00 24 INVALID FIELD IN PARAMETER LIST
5 2C 01 25 TOO MANY WINDOWS SPECIFIED
5 2C 02 25 INVALID COMBINATION OF WINDOWS SPECIFIED
5 2C 80 26 OUT OF SCANNING AREA (NOT ENOUGH MEMORY)
5 2C 81 23 NO BACK SCANNING UNIT
5 2C 82 23 NO IMPRINTER UNIT
5 3D 00 27 INVALID BITS IN IDENTIFY MESSAGE
6 29 00 27 UNIT ATTENTION
B 1B 00 28 SYNCRONOUS DATA TRANSFER ERROR
B 43 00 27 MESSAGE ERROR
B 49 00 27 INVALID MESSAGE ERROR
B 80 01 28 IMAGE DATA TRANSFERRING ERROR
F FF FF 32768 Cannot connect to the scanner.
F FF FE 32769 Timeout Expired
)";

// One engine object serves the whole table. EngineErrorName takes no argument and is expected to
// give the name of the sense mapped last, so a name left over from the previous row would fail on
// the next one.
TEST(SenseToError, EveryRowMapsToItsCodeAndName) {
  CTessalineInterface engine;
  std::istringstream rows(kSenseTable);
  std::string line;
  int count = 0;
  while (std::getline(rows, line)) {
    // The raw string starts with a line break, so the first line read is empty. Parsing it would
    // leave the numbers without input and add one to the count.
    if (line.empty()) continue;
    std::istringstream fields(line);
    unsigned key, asc, ascq, code;
    // The sense bytes are hexadecimal but the result code is decimal, hence the switch to std::dec
    // before the last field. In "3 80 10 73" the qualifier is 0x10, which is 16, while the code is
    // 73.
    fields >> std::hex >> key >> asc >> ascq >> std::dec >> code;
    std::string name;
    // Names contain spaces, so the rest of the line is taken whole. std::ws first drops the blank
    // after the code, which would otherwise become part of the name.
    std::getline(fields >> std::ws, name);
    // The flag bits of byte 2 take no part.
    for (BYTE flags : {0x00, 0xF0}) {
      // The row "3 3A 00 7" is therefore mapped twice, with key bytes 0x03 and 0xF3, and must give
      // 7 both times.
      SenseData s = Sense(static_cast<BYTE>(key | flags), static_cast<BYTE>(asc), static_cast<BYTE>(ascq));
      EXPECT_EQ(engine.SenseToError(&s), code) << line;
      // This has to follow SenseToError for the same sense. Widening character by character is
      // enough because the names in the table are plain ASCII.
      EXPECT_EQ(engine.EngineErrorName(), std::wstring(name.begin(), name.end())) << line;
    }
    ++count;
  }
  // A table that loses rows would still pass the comparisons above, so the number of parsed rows
  // is fixed here. Adding or removing a row means changing it too.
  EXPECT_EQ(count, 58);
}

// Near misses matter most here: a known key and code with an unlisted qualifier (3/80/03 lies
// between the listed 02 and 04), keys with no row at all, and key F without its full FF FF or FF
// FE. They must give 1 and not 0, because 0 is the code of NO SENSE.
TEST(SenseToError, SensesWithoutARowGiveOne) {
  CTessalineInterface engine;
  const SenseData cases[] = {
      Sense(0x0, 0x00, 0x01), Sense(0x0, 0x04, 0x00), Sense(0x3, 0x80, 0x03), Sense(0x3, 0x80, 0x05),
      Sense(0x1, 0x00, 0x00), Sense(0x7, 0x00, 0x00), Sense(0xA, 0x00, 0x00), Sense(0xC, 0x00, 0x00),
      Sense(0xE, 0x00, 0x00), Sense(0xF, 0x00, 0x00), Sense(0xF, 0xFF, 0x00),
  };
  for (const SenseData& s : cases) {
    // The casts to int make the message show numbers; a BYTE would be printed as a character.
    EXPECT_EQ(engine.SenseToError(&s), 1u) << int(s.SenseKey) << "/" << int(s.SenseCode) << "/" << int(s.SenseQualifier);
    EXPECT_EQ(engine.EngineErrorName(), L"ERR UNKNOWN");
  }
  // Byte 2 = 0x63 is key 3 with ILI and EOM.
  SenseData flagged = Sense(0x63, 0x3A, 0x00);
  // 0x63 keeps only its low four bits, 3, so 3/3A/00 finds the row of code 7.
  EXPECT_EQ(engine.SenseToError(&flagged), 7u);
  // GetSenseText takes no sense as argument and must describe the kept one. The sense mapped last
  // was MEDIUM NOT PRESENT, so the expected DOOR OPEN shows that the text comes from KeptSense.
  engine.KeptSense() = Sense(0x2, 0x04, 0x80);
  EXPECT_EQ(engine.GetSenseText(), L"DOOR OPEN");
}

// These texts are separate from the engine names tested above and are compared letter by letter,
// spelling included. Several codes share one text, such as 2 and 8, or 40 to 42.
TEST(GetErrorText, TextsOfTheResultCodes) {
  const struct {
    int code;
    const wchar_t* text;
  } cases[] = {
      {0, L"OK"},
      {1, L"Unknown Error"},
      {2, L"An item is jammed in the scanner."},
      {8, L"An item is jammed in the scanner."},
      {3, L"Device Not Ready"},
      {4, L"The ADF cover is open."},
      {6, L"Separation sheet detected."},
      {7, L"No documents are loaded in the scanner. Place a document in the scanner. Click on Retry to continue "
          L"scanning."},
      {10, L"Multiple pages were fed through the ADF at one time."},
      {70, L"Multiple pages were fed through the ADF at one time."},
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
      {40, L"The scanner lamp cannot be turned on."},
      {41, L"The scanner lamp cannot be turned on."},
      {42, L"The scanner lamp cannot be turned on."},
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
      {59, L"A Read/Write operation to DRAM failed."},
      {60, L"A Read/Write operation to DRAM failed."},
      {61, L"An error occured while scanning a long document."},
      {62, L"ADF Pre-feeding"},
      {63, L"Flatbed Cover Open"},
      {64, L"ADF Paper Start"},
      {65, L"Mutli ADF Paper End Start"},
      {66, L"Mutli ADF Paper End"},
      {67, L"Skewed page detected."},
      {71, L"Folded corner detected on the last page scanned."},
      {72, L"Folded corner detected on the last page scanned."},
      {73, L"Stapled page detected."},
      {74, L"The imprinter cover is open."},
      {0x8000, L"Cannot connect to the scanner."},
      {0x8001, L"Timeout Expired"},
      {0x8002, L"Driver Crashed"},
  };
  // The code is added to the message because a shared text alone would not tell which entry
  // failed.
  for (const auto& c : cases) EXPECT_EQ(CTessalineInterface::GetErrorText(c.code), c.text) << c.code;
  // Codes without a text give "Unknown Error Code", which differs from the "Unknown Error" of code
  // 1. Some of them, such as 5, 9 and 11, are results SenseToError does return; 75, 0x8003 and -1
  // lie just outside the listed ranges.
  for (int code : {5, 9, 11, 16, 17, 18, 20, 22, 23, 24, 25, 26, 27, 28, 36, 53, 68, 69, 75, 0x8003, 0x800C, -1})
    EXPECT_EQ(CTessalineInterface::GetErrorText(code), L"Unknown Error Code") << code;
}

}  // namespace
