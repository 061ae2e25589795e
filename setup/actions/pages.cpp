// The installation pages: a chain of HTML pages beside the product's Drivers
// folder, each shown as a modal dialog by the system's page presenter, each
// naming the next when it closes. While a page is open a second thread looks
// for its dialog by the page's title and makes it topmost.
//
// Our platform has no URL monikers: the presenter receives the page's path in
// the moniker's place. The window search and SetWindowPos are the
// presenter's "SetTopmostDialog" export (the caption of a dialog it shows).
#include <sys/stat.h>

#include <cwctype>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "pal/base/utf.h"
#include "pal/com/bstr.h"
#include "pal/com/variant.h"
#include "pal/modules/loader.h"
#include "pal/paths/mapping.h"
#include "pal/sync/sync.h"
#include "pal/text/codepage.h"
#include "pal/threads/clock.h"
#include "setup/actions/actions.h"
#include "setup/installer/utils/setup_utils.h"

namespace {

using ShowHtmlDialogFn = HRESULT (*)(HWND parent, LPCWSTR page, DWORD flags, VARIANT* in, LPWSTR features,
                                     VARIANT* out);
using SetTopmostFn = BOOL (*)(LPCWSTR caption);

constexpr DWORD kModalVerify = 0x120;  // HTMLDLG_MODAL | HTMLDLG_VERIFY

// The state of the one dialog that can be open at a time: the title is
// written only while no topmost thread runs.
std::wstring g_pageTitle;
HANDLE g_stopEvent = nullptr;
SetTopmostFn g_setTopmost = nullptr;

void KeepDialogTopmost() {
  if (g_pageTitle.empty()) return;
  if (WaitForSingleObject(g_stopEvent, 1000) != WAIT_TIMEOUT) return;
  for (;;) {
    if (g_setTopmost && g_setTopmost(g_pageTitle.c_str())) return;  // done once per page
    Sleep(100);
    if (WaitForSingleObject(g_stopEvent, 1000) != WAIT_TIMEOUT) return;
  }
}

bool FileExists(const std::wstring& path) {
  struct stat st;
  return stat(pal::to_native_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::wstring UpperName(const std::wstring& name) {
  std::wstring out;
  for (wchar_t c : name) out += static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return out;
}

}  // namespace

UINT GetHtmlCodePage(const std::string& bytes) {
  const std::size_t at = bytes.find("charset=");
  if (at == std::string::npos) return 0;
  std::string name = bytes.substr(at + 8, 255);
  name = name.substr(0, name.find('"'));
  if (name == "windows-1251") return 1251;
  if (name == "windows-1252") return 1252;
  return 0;
}

std::wstring GetHtmlTitle(const std::wstring& page) {
  std::ifstream in(pal::to_native_path(page), std::ios::binary);
  if (!in) return {};
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return {};
  if (bytes.empty()) return {};
  const UINT codePage = GetHtmlCodePage(bytes);
  const int size = static_cast<int>(bytes.size());
  const int length = MultiByteToWideChar(codePage, MB_PRECOMPOSED, bytes.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(codePage, MB_PRECOMPOSED, bytes.data(), size, text.data(), length);
  const std::size_t open = text.find(L"<title>"), close = text.find(L"</title>");
  if (open == std::wstring::npos || close == std::wstring::npos || close < open + 7) return {};
  return text.substr(open + 7, close - open - 7);
}

std::wstring ShowHtmlPage(const std::wstring& page) {
  std::wstring result;
  HMODULE presenter = LoadLibraryW(L"MSHTML.DLL");
  if (!presenter) return result;
  auto show = reinterpret_cast<ShowHtmlDialogFn>(GetProcAddress(presenter, "ShowHTMLDialogEx"));
  if (!show) {
    FreeLibrary(presenter);
    return result;
  }
  g_setTopmost = reinterpret_cast<SetTopmostFn>(GetProcAddress(presenter, "SetTopmostDialog"));
  g_pageTitle.clear();
  g_pageTitle = GetHtmlTitle(page);
  g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread topmost(KeepDialogTopmost);
  std::wstring features = FormatCString(L"dialogHeight: %dpx; dialogWidth: %dpx; help: no; scroll: no; status: no;", 550,
                                        750);
  VARIANT answer;
  VariantInit(&answer);
  const HRESULT hr = show(nullptr, page.c_str(), kModalVerify, nullptr, features.data(), &answer);
  SetEvent(g_stopEvent);
  // The thread ends within about 1.1 s of the signal.
  topmost.join();
  CloseHandle(g_stopEvent);
  g_stopEvent = nullptr;
  g_setTopmost = nullptr;
  if (SUCCEEDED(hr) && answer.vt == VT_BSTR && answer.bstrVal) result = answer.bstrVal;
  VariantClear(&answer);
  FreeLibrary(presenter);
  return result;
}

void ShowInstallationPages(const std::wstring& path) {
  const std::size_t drivers = path.find(L"\\Drivers\\");
  if (drivers == std::wstring::npos) return;
  const std::wstring folder = path.substr(0, drivers + 1);
  std::set<std::wstring> shown;
  std::wstring name = L"InstallReference.htm";
  // A page may name only a page of the product folder, by its bare name; the
  // chain ends at a page shown before and after kMaxInstallationPages.
  for (int count = 0; count < kMaxInstallationPages; ++count) {
    shown.insert(UpperName(name));
    const std::wstring answer = ShowHtmlPage(folder + name);
    if (answer.empty()) return;
    if (!IsBareFileName(answer) || !FileExists(folder + answer) || shown.count(UpperName(answer))) return;
    name = answer;
  }
}
