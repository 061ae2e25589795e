/*
 * Waits on a handle while keeping the calling thread's message queue served, and reads a file's
 * version text through functions looked up at run time. The wait loops between the handle and the
 * queue, charging the time spent on each pass against the caller's limit. The version lookup
 * starts from a placeholder and replaces it only when each step has succeeded, so callers get a
 * printable string either way.
 */
#include "foundation/utils/install_utils.h"

#include <cwchar>
#include <vector>

#include "pal/base/errors.h"
#include "pal/modules/modules.h"
#include "pal/threads/threads.h"

DWORD WaitWithMessagePump(HANDLE handle, DWORD timeoutMs) {
  // Zero and INFINITE are passed to each wait unchanged, since there is no time to subtract from
  // either.
  const bool finite = timeoutMs != 0 && timeoutMs != INFINITE;
  DWORD remaining = timeoutMs;
  bool last_wait = false;
  for (;;) {
    const DWORD started = GetTickCount();
    DWORD result = MsgWaitForMultipleObjects(1, &handle, FALSE, remaining, QS_ALLINPUT);
    if (result != WAIT_OBJECT_0 + 1) return result;

    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!finite) continue;
    if (last_wait) {
      // The grace wait after the limit was also ended by input: look at the
      // handle once more and stop, so a steady stream of messages cannot keep
      // the wait going for ever.
      return MsgWaitForMultipleObjects(1, &handle, FALSE, 0, 0) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    const DWORD elapsed = GetTickCount() - started;
    // With a limit of 1000 and passes of 200 ms, remaining goes 800, 600, 400, 200; the fifth pass
    // uses it up and the 50 ms grace wait follows.
    if (elapsed < remaining) {
      remaining -= elapsed;
    } else {
      remaining = 50;
      last_wait = true;
    }
  }
}

std::wstring GetFileVersionString(const std::wstring& filePath) {
  const std::wstring unknown = L"X, X, X, X";
  using SizeFn = DWORD (*)(LPCWSTR, LPDWORD);
  using InfoFn = BOOL (*)(LPCWSTR, DWORD, DWORD, LPVOID);
  using QueryFn = BOOL (*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

  HMODULE library = LoadLibraryW(L"Version.dll");
  if (!library) return unknown;
  std::wstring result = unknown;
  auto size_fn = reinterpret_cast<SizeFn>(GetProcAddress(library, "GetFileVersionInfoSizeW"));
  auto info_fn = reinterpret_cast<InfoFn>(GetProcAddress(library, "GetFileVersionInfoW"));
  auto query_fn = reinterpret_cast<QueryFn>(GetProcAddress(library, "VerQueryValueW"));
  if (size_fn && info_fn && query_fn) {
    DWORD ignored = 0;
    DWORD size = size_fn(filePath.c_str(), &ignored);
    if (size != 0) {
      std::vector<BYTE> data(size);
      WORD* translation = nullptr;
      UINT translation_length = 0;
      if (info_fn(filePath.c_str(), 0, size, data.data()) &&
          query_fn(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation),
                   &translation_length) &&
          translation && translation_length >= 2 * sizeof(WORD)) {
        wchar_t block[64];
        // The first translation entry is a language and a code page: 0x0409 and 0x04b0 give
        // \StringFileInfo\040904b0\FileVersion.
        std::swprintf(block, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", translation[0], translation[1]);
        wchar_t* text = nullptr;
        UINT text_length = 0;
        if (query_fn(data.data(), block, reinterpret_cast<LPVOID*>(&text), &text_length) && text && text_length > 0) {
          // The text points into data, so it is copied before that buffer goes away.
          result.assign(text, std::wcslen(text));
        }
      }
    }
  }
  FreeLibrary(library);
  return result;
}
