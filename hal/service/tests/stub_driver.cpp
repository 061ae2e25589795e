// The stub driver library (see stub_driver.h). Built twice: with both
// exports, and without Read (STUB_WITHOUT_READ).
#include "hal/service/tests/stub_driver.h"

#include <cstring>

#include "pal/com/bstr.h"

namespace {

// The function-local static is built on first use, and both entry points and the state export
// share that one instance.
stubdriver::State& TheState() {
  static stubdriver::State state;
  return state;
}

constexpr DWORD kOpen = 0x48000004u;

// The explicit length keeps embedded nulls. The BSTR is newly allocated, and the caller that
// receives it must free it.
BSTR Copy(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

}  // namespace

extern "C" __attribute__((visibility("default"))) stubdriver::State* StubDriverState() { return &TheState(); }

extern "C" __attribute__((visibility("default"))) BOOL Control(void* pvDevHandle, DWORD dwControlCode, BSTR strXMLIn,
                                                               BSTR* pstrXMLOut, void* pvBufIn, size_t stBufInSize,
                                                               void* pvBufOut, size_t* pstBufOutSize,
                                                               BSTR* pstrResultOut) {
  stubdriver::State& s = TheState();
  // Held to the end of the call, so recording and answering form one step. Reset takes the same
  // non-recursive mutex and must not be called under it.
  std::lock_guard guard(s.lock);
  stubdriver::Call call;
  call.code = dwControlCode;
  call.handle = pvDevHandle;
  call.hasXmlIn = strXMLIn != nullptr;
  if (strXMLIn) call.xmlIn.assign(strXMLIn, SysStringLen(strXMLIn));
  call.wantsXmlOut = pstrXMLOut != nullptr;
  if (pvBufIn && stBufInSize)
    call.bufIn.assign(static_cast<unsigned char*>(pvBufIn), static_cast<unsigned char*>(pvBufIn) + stBufInSize);
  call.hasBufOut = pvBufOut != nullptr;
  // Read before the size is overwritten with the reply below; a null pointer is recorded as 0.
  call.bufOutSize = pstBufOutSize ? *pstBufOutSize : 0;
  s.calls.push_back(call);

  stubdriver::Answer answer;
  // A scripted answer wins even for kOpen. It stays in the map and serves repeated calls, whereas
  // Read uses up its steps.
  if (auto it = s.answers.find(dwControlCode); it != s.answers.end()) {
    answer = it->second;
  } else if (dwControlCode == kOpen) {
    const std::uintptr_t handle = stubdriver::kHandle;
    answer.out.resize(sizeof handle);
    std::memcpy(answer.out.data(), &handle, sizeof handle);
  }
  if (pstrXMLOut && !answer.xmlOut.empty()) *pstrXMLOut = Copy(answer.xmlOut);
  // Without a size pointer nothing is copied. With 8 bytes scripted and room for 4, 4 are copied
  // and reported; an outSize of 100 changes only the report.
  if (pstBufOutSize) {
    size_t copied = 0;
    if (pvBufOut) {
      copied = std::min(answer.out.size(), *pstBufOutSize);
      if (copied) std::memcpy(pvBufOut, answer.out.data(), copied);
    }
    *pstBufOutSize = answer.outSize == SIZE_MAX ? copied : answer.outSize;
  }
  if (pstrResultOut && !answer.noResult) *pstrResultOut = Copy(stubdriver::ResultXml(answer.ok ? 0 : answer.errorCode));
  return answer.ok ? TRUE : FALSE;
}

#ifndef STUB_WITHOUT_READ
extern "C" __attribute__((visibility("default"))) BOOL Read(void* pvDevHandle, BYTE* pbyBufferOut,
                                                            size_t* pstActualSizeOut, BSTR* pstrMetaOut,
                                                            DWORD* pdwBoundary) {
  stubdriver::State& s = TheState();
  std::lock_guard guard(s.lock);
  s.readRooms.push_back(*pstActualSizeOut);
  // An unscripted read fails at once instead of waiting for a step.
  if (s.reads.empty()) {
    *pstActualSizeOut = 0;
    *pstrMetaOut = Copy(stubdriver::ResultXml(69));
    *pdwBoundary = 6;
    return FALSE;
  }
  stubdriver::ReadStep step = s.reads.front();
  s.reads.pop_front();
  // The size is the room on entry and the result on exit. With room 512, bytes 600 and overReport
  // 10, 512 are written and 522 reported.
  const size_t bytes = step.bytes == SIZE_MAX ? *pstActualSizeOut : std::min(step.bytes, *pstActualSizeOut);
  if (step.ok) std::memset(pbyBufferOut, step.fill, bytes);
  *pstActualSizeOut = step.ok ? bytes + step.overReport : 0;
  *pstrMetaOut = step.meta.empty() ? nullptr : Copy(step.meta);
  *pdwBoundary = step.boundary;
  return step.ok ? TRUE : FALSE;
}
#endif
