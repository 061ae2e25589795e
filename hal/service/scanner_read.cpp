// IKPXHAL::Read: raster blocks from the driver's Read straight into the
// client's shared raster buffer, each described from the driver's block
// metadata and committed to the pool, until a block ends at the session
// boundary the client asked for; then the MetaBufferRecord, the Operation XML
// (every Result document of the read) and the background data into the
// client's metadata buffer.
#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/lld/lld_codes.h"
#include "foundation/log/func_trace.h"
#include "hal/service/hal_log.h"
#include "hal/service/kpxhal_scanner.h"
#include "hal/service/public/kpxhal_codes.h"
#include "hal/service/public/meta_buffer.h"
#include "hal/service/raster_meta.h"
#include "hal/service/scan_in_progress.h"
#include "pal/base/utf.h"

// The read logs under its scanner object's feature.
#define READ_LOG_(flag, level, call, ...)                                   \
  do {                                                                      \
    if ((s.flag() & (level)) && s.GetLogObject()) s.call(__VA_ARGS__);     \
  } while (0)
#define READ_ERROR(...) READ_LOG_(_getFeatureFlag, LogEntryError, _LogFmtError, __VA_ARGS__)
#define READ_INFO(...) READ_LOG_(_getFeatureFlag, LogEntryInfo, _LogFmtInfo, __VA_ARGS__)

namespace {

// What the Operation text may still need beyond what it holds: room for the
// next Result documents (twice the largest seen) and a margin for one error
// document; before the background data has been read, room for it as well.
constexpr std::uint64_t kOperationMargin = 16 * 1024;
constexpr std::uint64_t kBackgroundReserve = 128 * 1024;

}  // namespace

// The state of one raw_Read.
class CRasterRead {
 public:
  CRasterRead(CKPXHALScannerBase& scanner, LONG boundary) : s(scanner), m_boundary(boundary) {}

  HRESULT Run(BSTR rasterName, BSTR metaName);

 private:
  // How the block loop ended: `abort` when a call on the outside objects
  // failed (nothing more is written).
  struct Outcome {
    HRESULT hr = S_OK;
    bool abort = false;
  };

  HRESULT OpenBuffer(IVBuffer* buffer, BSTR name, const wchar_t* what);
  Outcome FillBlocks();
  Outcome FillOneBlock(bool& leave);
  HRESULT ReadBackground(IRasterBlockDescriptor* current, bool& failed);
  // Appends the document in the result store; `sourceUnits` is the length of
  // its text as the driver gave it.
  void AppendResult(std::size_t sourceUnits);
  // Whether one more driver read still leaves room in the metadata buffer
  // for the Operation text, the background data and the record.
  bool RoomForAnotherRead() const;
  void WriteMetadata(HRESULT& hr);

  CKPXHALScannerBase& s;
  const LONG m_boundary;
  CComPtr<IVBuffer> m_raster;
  CComPtr<IVBuffer> m_meta;
  bool m_hasMeta = false;
  ULONGLONG m_metaSize = 0;
  CComPtr<IRasterBlocks> m_blocks;
  CComPtr<IRasterBlockDescriptor> m_current;  // the descriptor of the pool's current block
  CComPtr<IRasterBlockDescriptor> m_descriptor;
  std::vector<BYTE> m_background;
  bool m_backgroundAsked = false;
  LONG m_lastBoundary = -1;
  // The Operation text's size so far (UTF-16 units, an upper bound) and the
  // largest document appended.
  std::uint64_t m_operationUnits = 32;
  std::uint64_t m_largestDocument = 0;
  bool m_firstReadOfCall = true;
};

HRESULT CKPXHALScannerBase::raw_Read(BSTR strMMRasterName, BSTR strMMMetaData, LONG lSessionBoundary) {
  HRESULT hr = S_OK;
  FV_FUNC_TRACE(trace, L"raw_Read");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) {
    trace->TraceParamsHex(reinterpret_cast<const DWORD*>(&hr),
                          L"strMMRasterName = %s, strMMMetaData = %s, lSessionBoundary = 0x%08X",
                          strMMRasterName ? strMMRasterName : L"NULL", strMMMetaData ? strMMMetaData : L"NULL",
                          lSessionBoundary);
    trace->AddOutParams(L"hr = 0x%08X", &hr, 4, nullptr);
  }
  if (!m_pOperationStore) m_pOperationStore = std::make_unique<MSXML6StoreSTL>();
  if (!m_pResultStore) m_pResultStore = std::make_unique<MSXML6StoreSTL>();
  m_pOperationStore->Uninitialize();
  m_pOperationStore->Initialize();
  m_pOperationStore->CreateNode(L"Operation");
  m_pOperationStore->SetContext(L"/Operation");
  if (!m_bLocked) {
    HAL_ERROR(L"raw_Read HAL is not locked");
    return hr = KPXHAL_E_NOT_LOCKED;
  }
  if (lSessionBoundary < 1 || lSessionBoundary > 6) {
    HAL_ERROR(L"raw_Read Unknown session level 0x%08X", lSessionBoundary);
    return hr = KPXHAL_E_BAD_SESSION_LEVEL;
  }
  CRasterRead read(*this, lSessionBoundary);
  hr = read.Run(strMMRasterName, strMMMetaData);
  m_pOperationStore->Uninitialize();
  m_pResultStore->Uninitialize();
  return hr;
}

HRESULT CRasterRead::OpenBuffer(IVBuffer* buffer, BSTR name, const wchar_t* what) {
  HRESULT hr = buffer->PutName(name);
  if (FAILED(hr)) return hr;
  // A client names buffers of its own; the raster pool that this object made
  // for it (code 16) counts as the client's.
  if (buffer->IsCreatedBy(pal::com::calling_process_id()) == S_OK) return S_OK;
  if (s.m_pRasterBlockManager) {
    CComPtr<IUnknown> own;
    if (SUCCEEDED(s.m_pRasterBlockManager->GetBuffer(&own))) {
      CComQIPtr<INamedBuffer> named(own);
      CComBSTR ownName;
      if (named && SUCCEEDED(named->GetName(&ownName)) && ownName && name && wcscmp(ownName, name) == 0)
        return S_OK;
    }
  }
  READ_ERROR(L"raw_Read refused the %s buffer \"%s\": it was not made by the caller", what, name);
  return E_ACCESSDENIED;
}

HRESULT CRasterRead::Run(BSTR rasterName, BSTR metaName) {
  HRESULT hr = m_raster.CoCreateInstance(CLSID_VBuffer);
  if (FAILED(hr)) {
    READ_ERROR(L"raw_Read failed to create VBuffer");
    return hr;
  }
  if (FAILED(hr = OpenBuffer(m_raster, rasterName, L"raster"))) return hr;
  hr = m_meta.CoCreateInstance(CLSID_VBuffer);
  if (FAILED(hr)) {
    READ_ERROR(L"raw_Read failed to create Meta VBuffer");
    return hr;
  }
  m_hasMeta = !(metaName && wcscmp(metaName, kpxhal::kNoMetaBuffer) == 0);
  if (m_hasMeta) {
    if (FAILED(hr = OpenBuffer(m_meta, metaName, L"metadata"))) return hr;
    if (FAILED(hr = m_meta->GetSize(&m_metaSize))) return hr;
  }
  hr = m_blocks.CoCreateInstance(CLSID_RasterBlocks);
  if (FAILED(hr)) {
    READ_ERROR(L"raw_Read failed to create RasterBlocks");
    return hr;
  }
  kpxhal::ScanInProgress::Instance().Set(s.m_lLockOwnerPid);
  if (FAILED(hr = m_blocks->AttachBuffer(m_raster))) return hr;
  if (FAILED(hr = m_blocks.QueryInterface(&m_current))) return hr;
  hr = m_blocks->FirstBlock();
  if (hr != S_OK) return hr;

  const Outcome outcome = FillBlocks();
  if (outcome.abort) return outcome.hr;
  hr = outcome.hr;
  if (m_hasMeta) WriteMetadata(hr);
  return hr == S_FALSE ? S_OK : hr;
}

CRasterRead::Outcome CRasterRead::FillBlocks() {
  Outcome outcome;
  for (;;) {
    bool leave = false;
    outcome = FillOneBlock(leave);
    if (outcome.abort || leave) return outcome;
    if (outcome.hr != S_OK || m_lastBoundary >= m_boundary) return outcome;
    outcome.hr = m_blocks->NextBlock();
    if (outcome.hr != S_OK) {
      if (FAILED(outcome.hr)) outcome.abort = true;
      return outcome;
    }
  }
}

// Fills the pool's current block; `leave` ends the read after it (a step
// failed, or the metadata buffer has no room for more).
CRasterRead::Outcome CRasterRead::FillOneBlock(bool& leave) {
  Outcome out;
  auto abort = [&](HRESULT hr) {
    out.hr = hr;
    out.abort = true;
    return out;
  };
  auto stop = [&](HRESULT hr) {
    out.hr = hr;
    leave = true;
    return out;
  };
  // The Operation text of a longer read would not fit the metadata buffer:
  // the read ends with what is committed, and the client reads on with its
  // next call.
  auto full_metadata = [&] {
    READ_INFO(L"raw_Read ends early: the metadata buffer of %llu bytes is nearly full", m_metaSize);
    return stop(S_OK);
  };
  if (!m_firstReadOfCall && !RoomForAnotherRead()) return full_metadata();
  ULONGLONG full = 0;
  if (HRESULT hr = m_blocks->GetBlockSize(&full); FAILED(hr)) return abort(hr);
  const ULONGLONG blockSize = full & 0xFFFFFFFFu;
  if (HRESULT hr = m_blocks->SetFilledSize(0); FAILED(hr)) return abort(hr);
  ULONGLONG freeSpace = blockSize;
  bool firstRead = true;

  for (;;) {
    if (!firstRead && !RoomForAnotherRead()) return full_metadata();
    m_firstReadOfCall = false;
    BYTE* view = nullptr;
    if (HRESULT hr = m_blocks->MapBlock(blockSize - freeSpace, freeSpace, &view); FAILED(hr)) return abort(hr);
    if (!view) {
      READ_ERROR(L"raw_Read failed to map the current RasterBlock");
      return stop(E_OUTOFMEMORY);
    }
    size_t size = static_cast<size_t>(freeSpace);
    BSTR meta = nullptr;
    DWORD boundary = 0;
    BOOL ok = s.m_pfnRead(s.m_pvDevHandle, view, &size, &meta, &boundary);
    CComBSTR metaText;
    metaText.Attach(meta);
    // The driver never delivers more than it was given room for; a count
    // above that is taken as a failed read rather than committed.
    if (ok && size > freeSpace) ok = FALSE;
    m_lastBoundary = static_cast<LONG>(boundary);
    if (!ok) {
      if (metaText && s.ParseResult(std::wstring(metaText.m_str, metaText.Length()))) {
        AppendResult(metaText.Length());
        const int code = s.m_pResultStore->GetInt(L"/Result/ErrorCode", 1);
        if (HRESULT hr = m_current->put_ErrorCode(code); FAILED(hr)) return abort(hr);
        LONG readBack = 0;
        m_current->get_ErrorCode(&readBack);
        std::wstring description;
        s.m_pResultStore->GetString(L"/Result/Description", description);
        READ_ERROR(L"raw_Read failed to read from the LLD: Error=0x%08X Description=%s", readBack,
                    description.c_str());
      }
      if (HRESULT hr = m_current->put_Boundary(static_cast<LONG>(boundary)); FAILED(hr)) return abort(hr);
      if (HRESULT hr = m_blocks->SetBlockStatus(static_cast<LONG>(boundary)); FAILED(hr)) return abort(hr);
      if (HRESULT hr = m_blocks->UnmapBlock(view); FAILED(hr)) return abort(hr);
      return stop(E_FAIL);
    }
    if (HRESULT hr = m_blocks->UnmapBlock(view); FAILED(hr)) return abort(hr);
    ULONGLONG filled = 0;
    if (HRESULT hr = m_blocks->GetFilledSize(&filled); FAILED(hr)) return abort(hr);
    if (HRESULT hr = m_blocks->SetFilledSize(filled + size); FAILED(hr)) return abort(hr);

    if (!metaText || !s.ParseResult(std::wstring(metaText.m_str, metaText.Length()))) {
      READ_ERROR(L"raw_Read failed to parse LLD meta data");
      return stop(E_FAIL);
    }
    AppendResult(metaText.Length());
    metaText.Empty();
    if (!m_descriptor) {
      HRESULT hr = m_descriptor.CoCreateInstance(CLSID_RasterBlockDescriptor);
      if (FAILED(hr)) {
        READ_ERROR(L"raw_Read failed to create RasterBlock Descriptor");
        return stop(hr);
      }
    }
    const kpxhal::CopyMetaResult copied = kpxhal::CopyMetaToRasterBlock(*s.m_pResultStore, m_descriptor, firstRead);
    if (FAILED(copied.callResult)) return abort(copied.callResult);
    if (!copied.complete) {
      READ_ERROR(L"CopyMetaToRasterBlock failed to read %s", copied.missing);
      READ_ERROR(L"raw_Read failed to copy the meta data to a RasterBlock Descriptor");
      return stop(E_FAIL);
    }
    freeSpace -= size;
    firstRead = false;
    LONG side = 0;
    LONG bytesPerLine = 0;
    if (HRESULT hr = m_descriptor->get_Side(&side); FAILED(hr)) return abort(hr);
    if (side == 2) {
      const int lines = s.m_pResultStore->GetInt(L"/Result/Address/LinesPerSide", 16);
      if (HRESULT hr = m_descriptor->get_BytesPerLine(&bytesPerLine); FAILED(hr)) return abort(hr);
      const std::uint32_t least = static_cast<std::uint32_t>(lines) * static_cast<std::uint32_t>(bytesPerLine) * 2u;
      if (freeSpace < least) freeSpace = 0;
    }
    if (HRESULT hr = m_descriptor->put_Boundary(static_cast<LONG>(boundary)); FAILED(hr)) return abort(hr);
    out.hr = m_current->CopyFrom(m_descriptor);
    if (out.hr != S_OK) {
      READ_ERROR(L"raw_Read failed to copy the RasterBlock Descriptor");
      return abort(out.hr);
    }
    if (HRESULT hr = m_blocks->SetBlockStatus(static_cast<LONG>(boundary)); FAILED(hr)) return abort(hr);

    LONG lineOffset = -1;
    if (HRESULT hr = m_descriptor->get_LineOffset(&lineOffset); FAILED(hr)) return abort(hr);
    if (s.m_pResultStore->GetInt(L"/Result/Address/ImageFromTheStream", 1) == 1 && lineOffset == 0 &&
        !m_backgroundAsked) {
      bool failed = false;
      if (HRESULT hr = ReadBackground(m_current, failed); FAILED(hr)) return abort(hr);
      if (failed) out.hr = E_FAIL;
    }
    if (boundary == LLD_BOUNDARY_DATA && side == 2 && freeSpace != 0) continue;
    return out;
  }
}

HRESULT CRasterRead::ReadBackground(IRasterBlockDescriptor* current, bool& failed) {
  m_backgroundAsked = true;
  BSTR text = nullptr;
  size_t size = 0;
  CKPXHALScannerBase::LLDAnswer answer =
      s.CallControl(LLD_CC_GET_BACKGROUND_DATA, nullptr, &text, nullptr, 0, nullptr, &size);
  SysFreeString(text);
  text = nullptr;
  if (size != 0) {
    try {
      m_background.assign(size, 0);
    } catch (const std::bad_alloc&) {
      m_background.clear();
      failed = true;
      return S_OK;
    }
    size_t got = size;
    answer = s.CallControl(LLD_CC_GET_BACKGROUND_DATA, nullptr, &text, nullptr, 0, m_background.data(), &got);
    SysFreeString(text);
    if (answer.ok) {
      m_background.resize(std::min(got, size));
      return S_OK;
    }
    m_background.clear();
  }
  failed = true;
  if (answer.hasResult && s.ParseResult(answer.result)) {
    AppendResult(answer.result.size());
    const int code = s.m_pResultStore->GetInt(L"/Result/ErrorCode", 1);
    if (HRESULT hr = current->put_ErrorCode(code); FAILED(hr)) return hr;
    LONG readBack = 0;
    current->get_ErrorCode(&readBack);
    std::wstring description;
    s.m_pResultStore->GetString(L"/Result/Description", description);
    READ_ERROR(L"raw_Read failed to read from the LLD: Error=0x%08X Description=%s", readBack, description.c_str());
  }
  return S_OK;
}

void CRasterRead::AppendResult(std::size_t sourceUnits) {
  // The result store holds the document just parsed; its element is copied
  // under the Operation root. The copy is written without the source's
  // indentation, so the source's length bounds what it adds to the text.
  // Without a metadata buffer nobody reads the text: it is not kept, so a
  // long read holds no growing document.
  if (!m_hasMeta) return;
  MSXML6StoreSTL& result = *s.m_pResultStore;
  if (!result.SetContext(L"/*")) return;
  s.m_pOperationStore->SetContext(L"/Operation");
  s.m_pOperationStore->AppendCopyOf(&result);
  s.m_pOperationStore->SetContext(L"/Operation");
  m_operationUnits += sourceUnits;
  m_largestDocument = std::max<std::uint64_t>(m_largestDocument, sourceUnits);
}

bool CRasterRead::RoomForAnotherRead() const {
  if (!m_hasMeta) return true;
  const std::uint64_t background = m_backgroundAsked ? m_background.size() : kBackgroundReserve;
  const std::uint64_t needed = sizeof(kpxhal::MetaBufferRecord) + 2 * (m_operationUnits + 1) +
                               2 * (2 * m_largestDocument) + kOperationMargin + background;
  return needed <= m_metaSize;
}

void CRasterRead::WriteMetadata(HRESULT& hr) {
  std::wstring xml;
  if (!s.m_pOperationStore->GetXML(xml)) return;
  const std::u16string text = pal::to_utf16(xml);
  const kpxhal::MetaBufferRecord record = kpxhal::MakeMetaBufferRecord(text.size(), m_background.size());
  const ULONGLONG total = record.dataOffset + record.dataBytes;
  BYTE* view = nullptr;
  // A buffer too small for record, text and data refuses the view.
  if (HRESULT mapped = m_meta->MapView(0, total, &view); FAILED(mapped)) {
    READ_ERROR(L"raw_Read: the metadata buffer cannot hold %llu bytes", total);
    hr = mapped;
    return;
  }
  if (!view) return;
  std::memcpy(view, &record, sizeof record);
  std::memcpy(view + record.xmlOffset, text.data(), text.size() * sizeof(char16_t));
  std::memset(view + record.xmlOffset + text.size() * sizeof(char16_t), 0, sizeof(char16_t));
  if (!m_background.empty()) std::memcpy(view + record.dataOffset, m_background.data(), m_background.size());
  if (HRESULT unmapped = m_meta->UnmapView(view); FAILED(unmapped)) hr = unmapped;
}
