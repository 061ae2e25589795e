// The pieces every command operation is made of: the product of the
// attached transport, the entry and exit traces, the record dumps, and the
// sending of one command with the automatic REQUEST SENSE, checking that a
// read brought its whole record.
#include "driver/engine/tessaline_interface.h"
#include "driver/log_sites.h"

DWORD CTessalineInterface::ProductId() const { return m_pUSBDevice ? m_pUSBDevice->GetProductId() : 0; }

void CTessalineInterface::TraceEntry(const wchar_t* name) { LLD_INFO(L"%s Entered", name); }

bool CTessalineInterface::TraceExit(const wchar_t* name, bool result) {
  LLD_INFO(L"%s Exit. [%s]", name, result ? L"TRUE" : L"FALSE");
  return result;
}

bool CTessalineInterface::DataDumpsOn() {
  _getFeatureFlag();
  return (_getDataFlag() & LogEntryInfo) && GetLogObject();
}

void CTessalineInterface::DataDump(const std::wstring& text) {
  if (DataDumpsOn()) _LogDataFmtInfo(L"%s", text.c_str());
}

bool CTessalineInterface::Send(const Cdb& cdb, void* data, DWORD length, int direction) {
  return DoSCSICommand(cdb.data(), cdb.length, data, length, direction, true);
}

bool CTessalineInterface::FailBadAnswer(const wchar_t* what) {
  LLD_ERROR(L"The scanner's answer does not fit its record: %s", what);
  return FailCommand(0x0F, 0xFF, 0xFF);
}

bool CTessalineInterface::ReadRecord(const Cdb& cdb, void* record, DWORD length, DWORD minimum) {
  if (!Send(cdb, record, length, kDataIn)) return false;
  if (m_dwDataReceived < minimum) {
    LLD_ERROR(L"Received %d of %d bytes", m_dwDataReceived, minimum);
    return FailBadAnswer(L"short record");
  }
  return true;
}

bool CTessalineInterface::KeptSenseEndsShort(DWORD* residue) const {
  constexpr BYTE kIncorrectLength = 0x20;
  constexpr BYTE kEndOfMedium = 0x40;
  if ((m_keptSense.SenseKey & (kIncorrectLength | kEndOfMedium)) == 0) return false;
  *residue = SenseInformation(m_keptSense);
  return true;
}
