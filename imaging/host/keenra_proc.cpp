/*
 * Serves a client's request to orient one page held in a named shared buffer. DoOperation checks
 * the caller and presets the results, then run maps the buffer, describes its DIB to the filter
 * library and executes it. A turned page is written back over the input if it fits, or into a new
 * named buffer that stays recorded until ReleaseMM. Initialize must have bound the library first,
 * or run fails. The quit flag and last-object hook in the server module are shared by all objects.
 */
#include "imaging/host/keenra_proc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/filters/img_flt_records.h"
#include "imaging/host/allocation_manager.h"
#include "pal/com/atl.h"
#include "pal/com/runtime.h"
#include "pal/globalmem/globalmem.h"
#include "pal/threads/process.h"

namespace keenra {

// Built at first use, which is also when the default library path is worked out.
ServerModule& server_module() {
  static ServerModule module;
  return module;
}

namespace {

using fvimg::DibHeader;

// Rounds to the nearest whole dpi: 11811 per metre gives 299.9994, so 300. Zero, negative or too
// large values give 0, which the caller refuses.
std::uint32_t dpi_of(std::int32_t pelsPerMetre) {
  const double dpi = std::floor(static_cast<double>(pelsPerMetre) * 254.0 / 10000.0 + 0.5);
  return dpi > 0 && dpi < 65536 ? static_cast<std::uint32_t>(dpi) : 0;
}

// The input buffer of one call, unmapped and forgotten on every way out.
class InputMapping {
 public:
  // run has many early returns, and this destructor unmaps the input on each of them once view_ is
  // set.
  ~InputMapping() {
    if (view_) AllocationManager::instance().FreeFunction(view_);
  }
  BYTE* view_ = nullptr;
  ULONGLONG size_ = 0;
};

}  // namespace

bool DibToImageInfo(BYTE* dib, ULONGLONG available, QDL_IMG_INF* info, ULONGLONG* dibSize) {
  if (!dib || available < sizeof(DibHeader)) return false;
  DibHeader h;
  // The checks and the record both work from this one local copy of the header.
  std::memcpy(&h, dib, sizeof h);
  if (h.biSize != 40 || h.biWidth <= 0 || h.biHeight <= 0) return false;
  if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24) return false;
  const std::uint32_t dpiX = dpi_of(h.biXPelsPerMeter);
  const std::uint32_t dpiY = dpi_of(h.biYPelsPerMeter);
  if (dpiX == 0 || dpiY == 0) return false;
  // Lines are padded to 4 bytes: 33 pixels of 1 bit give (33 + 31) / 32 = 2 words, so 8 bytes. The
  // 64-bit sums cannot wrap, even for the largest positive width and height.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(h.biWidth) * h.biBitCount + 31) / 32) * 4;
  // The full colour table is counted: 8 bytes at depth 1, 64 at depth 4, 1024 at depth 8.
  const std::uint64_t palette = h.biBitCount == 24 ? 0 : (4ull << h.biBitCount);
  const std::uint64_t size = 40 + palette + stride * static_cast<std::uint64_t>(h.biHeight);
  // The stride must also fit the 32-bit lineLength. Up to here info is untouched, so a refused
  // page leaves it as it was.
  if (size > available || stride > 0xFFFFFFFFull) return false;
  std::memset(info, 0, sizeof *info);
  info->pOrgImg = dib;
  info->dwWidth = static_cast<std::uint32_t>(h.biWidth);
  info->dwHeight = static_cast<std::uint32_t>(h.biHeight);
  info->bitsPixel = static_cast<std::uint8_t>(h.biBitCount);
  info->dataDIB = IMG_FLT_ON;
  // A DIB of positive height stores its bottom line first.
  info->dataUpDown = IMG_FLT_UPDOWN_TURNOVER;
  info->orderRGB = IMG_FLT_COLOR_BGR;
  info->inLineAlign = IMG_FLT_MEM_BNDRY32;
  info->outLineAlign = IMG_FLT_MEM_BNDRY32;
  // run later tells a turned page by this field having changed to IMG_FLT_MEMAREA_NEW.
  info->outBuffKind = IMG_FLT_MEMAREA_ORGN;
  info->imgDpiX = dpiX;
  info->imgDpiY = dpiY;
  info->lineLength = static_cast<std::uint32_t>(stride);
  if (dibSize) *dibSize = size;
  return true;
}

CKeenraProc::CKeenraProc() { CoAddRefServerProcess(); }

// The library is unbound before the process count drops, so the hook runs after this object's
// library has been terminated.
CKeenraProc::~CKeenraProc() {
  UnbindFilterLibrary(binding_);
  if (CoReleaseServerProcess() == 0 && server_module().last_object_gone) server_module().last_object_gone();
}

HRESULT CKeenraProc::create(IUnknown* outer, REFIID iid, void** out) {
  return pal::com::ComObject<CKeenraProc>::create(outer, iid, out);
}

bool CKeenraProc::caller_admitted() const {
  const DWORD pid = pal::com::calling_process_id();
  if (pid == GetCurrentProcessId()) return true;
  struct stat st {};
  const std::string proc = "/proc/" + std::to_string(pid);
  // The owner of the caller's /proc entry must match the host's effective user. A process that has
  // already gone has no entry and is refused.
  return ::stat(proc.c_str(), &st) == 0 && st.st_uid == geteuid();
}

HRESULT CKeenraProc::Initialize(BSTR) {
  if (!caller_admitted()) return E_ACCESSDENIED;
  // A repeated call while bound succeeds without loading again.
  return BindFilterLibrary(binding_, server_module().library_path) ? S_OK : E_FAIL;
}

HRESULT CKeenraProc::DoOperation(LONG, BSTR, BSTR bstrInMMName, LONG lInSize, BSTR* pbstrOutMMName,
                                 LONG* plOutSize, LONG* plStatus) {
  if (!caller_admitted()) return E_ACCESSDENIED;
  if (!plStatus || !pbstrOutMMName || !plOutSize) return E_POINTER;
  *plStatus = kStatusFailed;
  *pbstrOutMMName = nullptr;
  *plOutSize = 0;
  *plStatus = run(bstrInMMName, lInSize, pbstrOutMMName, plOutSize);
  // Upright and undecided pages both answer S_FALSE, and *plStatus tells them apart. S_OK with a
  // null output name means the page was turned in place.
  if (*plStatus == kStatusTurned) return S_OK;
  return *plStatus == kStatusFailed ? E_FAIL : S_FALSE;
}

LONG CKeenraProc::run(BSTR name, LONG inSize, BSTR* outName, LONG* outSize) {
  if (!binding_.module || !name) return kStatusFailed;
  IVBuffer* buffer = new_buffer_object();
  if (!buffer) return kStatusFailed;
  // Only a buffer that the calling client made itself is opened.
  if (FAILED(buffer->PutName(name)) || buffer->IsCreatedBy(pal::com::calling_process_id()) != S_OK) {
    // AddVBuffer has not taken over the reference yet, so it is dropped here.
    buffer->Release();
    return kStatusFailed;
  }
  InputMapping input;
  // From here the reference belongs to AddVBuffer even if it fails, so no Release follows.
  input.view_ = AllocationManager::instance().AddVBuffer(buffer, &input.size_);
  if (!input.view_) return kStatusFailed;

  QDL_IMG_INF image;
  ULONGLONG dibSize = 0;
  if (!DibToImageInfo(input.view_, input.size_, &image, &dibSize)) return kStatusFailed;
  std::int32_t lcids[20] = {};
  binding_.mrx_get_lcid()(lcids);
  QDL_IMG_FILTER_PARAM param;
  std::memset(&param, 0, sizeof param);
  param.verNo = 11;
  param.binaryMode = IMG_FLT_BINARY_OFF;
  param.autoOrient = 1;
  param.ocrLcId = 1033;
  const int rc = binding_.execute()(&image, &param);
  // A return of 0 is not enough, since ocrError reports separately. A block made before the
  // failure still has to be freed.
  if (rc != 0 || param.ocrError != 0) {
    if (image.outBuffKind == IMG_FLT_MEMAREA_NEW && image.hOutBuff) GlobalFree(image.hOutBuff);
    return kStatusFailed;
  }
  if (image.outBuffKind != IMG_FLT_MEMAREA_NEW) {
    // Not turned: the page lies in the client's buffer as it came.
    *outSize = static_cast<LONG>(dibSize);
    return param.autoAngle == IMG_FLT_AUTO_ANGLE_UNDECIDED ? kStatusUndecided : kStatusUpright;
  }
  HGLOBAL handle = image.hOutBuff;
  const SIZE_T len = GlobalSize(handle);
  auto* out = static_cast<BYTE*>(len ? GlobalLock(handle) : nullptr);
  // The block must hold the header that is patched below, and its length must fit the signed LONG
  // returned to the client.
  if (!out || len < sizeof(DibHeader) || len > 0x7FFFFFFF) {
    if (out) GlobalUnlock(handle);
    GlobalFree(handle);
    return kStatusFailed;
  }
  DibHeader h;
  std::memcpy(&h, out, sizeof h);
  // For 8 bits, width 101 and height 10 this gives (808 + 31) / 32 = 26 words a line, so 1040
  // bytes.
  h.biSizeImage = static_cast<std::uint32_t>(((h.biBitCount * h.biWidth + 31) / 32) * h.biHeight * 4);
  std::memcpy(out, &h, sizeof h);

  LONG status = kStatusFailed;
  // In place only when the output fits both the size the client gave and
  // the buffer as it really is; the buffer is never made smaller, since the
  // client still maps it.
  if (len <= static_cast<std::uint32_t>(inSize) && len <= input.size_) {
    std::memcpy(input.view_, out, len);
    status = kStatusTurned;
  } else if (BYTE* fresh = AllocationManager::instance().AllocateFunction(len)) {
    std::memcpy(fresh, out, len);
    // Must start null, because GetVBuffer releases whatever it finds there.
    IVBuffer* made = nullptr;
    AllocationManager::instance().GetVBuffer(&made, fresh);
    if (made && SUCCEEDED(made->GetName(outName)) && *outName) {
      status = kStatusTurned;
    } else {
      // Without a name the client could neither open the buffer nor release it through ReleaseMM.
      AllocationManager::instance().FreeFunction(fresh);
    }
    // Drops only the reference from GetVBuffer; the map's own keeps the result alive for the
    // client.
    if (made) made->Release();
  }
  if (status == kStatusTurned) *outSize = static_cast<LONG>(len);
  GlobalUnlock(handle);
  GlobalFree(handle);
  return status;
}

HRESULT CKeenraProc::ReleaseMM(BSTR bstrMMName) {
  if (!caller_admitted()) return E_ACCESSDENIED;
  // An unknown or null name is no error; the answer is S_OK either way.
  if (bstrMMName) AllocationManager::instance().ReleaseVBuffer(std::wstring(bstrMMName, SysStringLen(bstrMMName)));
  return S_OK;
}

HRESULT CKeenraProc::Uninitialize() {
  if (!caller_admitted()) return E_ACCESSDENIED;
  // The destructor unbinds again, which then does nothing because the handle is already null.
  UnbindFilterLibrary(binding_);
  server_module().quit = true;
  return S_OK;
}

}  // namespace keenra
