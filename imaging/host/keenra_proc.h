// CKeenraProc, the object behind the class KeenraProc: one client's binding
// of the filter library and its orientation runs on pages in shared buffers.
#pragma once

#include <atomic>
#include <string>

#include "imaging/host/filter_binding.h"
#include "imaging/host/public/keenra_proc.h"
#include "pal/com/object.h"

namespace keenra {

// What the module shares with its objects: the quit flag that Uninitialize
// sets, and the hook run when the last object goes.
struct ServerModule {
  std::atomic<bool> quit{false};
  void (*last_object_gone)() = nullptr;
  std::wstring library_path = filter_library_path();
};
ServerModule& server_module();

// The status DoOperation leaves for a page it did not turn: the page stays
// in the client's buffer as it was (upright, or no decision reached). An
// error leaves -1.
inline constexpr LONG kStatusTurned = 0;
inline constexpr LONG kStatusUpright = 1;
inline constexpr LONG kStatusUndecided = 2;
inline constexpr LONG kStatusFailed = -1;

class CKeenraProc : public pal::com::DispatchByTable<IKeenraProc> {
 public:
  CKeenraProc();
  ~CKeenraProc();
  CKeenraProc(const CKeenraProc&) = delete;
  CKeenraProc& operator=(const CKeenraProc&) = delete;

  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<IKeenraProc>(this, iid, out);
  }

  HRESULT Initialize(BSTR bstrConfig) override;
  HRESULT DoOperation(LONG lOpCode, BSTR bstrConfig, BSTR bstrInMMName, LONG lInSize, BSTR* pbstrOutMMName,
                      LONG* plOutSize, LONG* plStatus) override;
  HRESULT ReleaseMM(BSTR bstrMMName) override;
  HRESULT Uninitialize() override;

  static HRESULT create(IUnknown* outer, REFIID iid, void** out);

 private:
  // True when the call comes from a process of the user the host runs as.
  bool caller_admitted() const;
  LONG run(BSTR name, LONG inSize, BSTR* outName, LONG* outSize);

  FilterLibraryEntryPoints binding_;
};

// Fills the image record from a DIB of `available` bytes: false (and the
// page refused) for a header that is too short or not 40 bytes, a width or
// height of 0 or less, a depth other than 1, 4, 8 or 24, a resolution that
// rounds to 0 dpi, or lines that do not fit the buffer.
bool DibToImageInfo(BYTE* dib, ULONGLONG available, QDL_IMG_INF* info, ULONGLONG* dibSize);

}  // namespace keenra
