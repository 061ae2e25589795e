// The exports of libFV7310LD.so and what it does when it is loaded. No
// exception leaves the library: a request that runs out of memory answers
// LLD_ERR_OUT_OF_MEMORY, any other failure LLD_ERR_UNEXPECTED.
#include "driver/lld/lld_exports.h"

#include <new>

#include "driver/lld/lld_front_door.h"
#include "driver/settings/lld_result.h"
#include "pal/com/bstr.h"

namespace {

__attribute__((constructor)) void LibraryLoaded() { LldProcessAttach(); }

// The Result XML of a request that ended by an exception; FALSE.
BOOL Failed(LLDError code, BSTR* resultOut) noexcept {
  try {
    if (resultOut) {
      const std::wstring xml = BuildResultErrorXml(nullptr, code);
      *resultOut = SysAllocStringLen(xml.data(), static_cast<UINT>(xml.size()));
    }
  } catch (...) {
  }
  return FALSE;
}

}  // namespace

extern "C" BOOL Control(void* pvDevHandle, DWORD dwControlCode, BSTR strXMLIn, BSTR* pstrXMLOut, void* pvBufIn,
                        size_t stBufInSize, void* pvBufOut, size_t* pstBufOutSize, BSTR* pstrResultOut) {
  try {
    return ControlRequest(pvDevHandle, dwControlCode, strXMLIn, pstrXMLOut, pvBufIn, stBufInSize, pvBufOut,
                          pstBufOutSize, pstrResultOut);
  } catch (const std::bad_alloc&) {
    return Failed(LLD_ERR_OUT_OF_MEMORY, pstrResultOut);
  } catch (...) {
    return Failed(LLD_ERR_UNEXPECTED, pstrResultOut);
  }
}

extern "C" BOOL Read(void* pvDevHandle, BYTE* pbyBufferOut, size_t* pstActualSizeOut, BSTR* pstrMetaOut,
                     DWORD* pdwBoundary) {
  try {
    return DoRead(pvDevHandle, pbyBufferOut, pstActualSizeOut, pstrMetaOut, pdwBoundary);
  } catch (const std::bad_alloc&) {
    return Failed(LLD_ERR_OUT_OF_MEMORY, pstrMetaOut);
  } catch (...) {
    return Failed(LLD_ERR_UNEXPECTED, pstrMetaOut);
  }
}
