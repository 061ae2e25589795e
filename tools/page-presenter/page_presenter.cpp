// The system's HTML page presenter, as a stand-in: the modal page dialog that
// the installation pages are shown in. It shows nothing; it records each page
// and answers what a script says the page's user chose.
//
// Script FV_ROOT/page-presenter.script, one line per page file name (the
// last component of the path, matched exactly):
//   <page file>=<answer>[|<dialog caption>]
// The answer "#" returns a number instead of a string; an empty answer (or a
// page the script does not name) returns no value. With a caption, the dialog
// stays open until SetTopmostDialog is called with that caption, or for
// 3 seconds at most, as a user would leave it open.
// Record FV_ROOT/page-presenter.log (UTF-8): "show <page path>|<features>"
// for every page, "topmost <caption>" when a dialog was made topmost.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

#include "pal/base/root.h"
#include "pal/base/utf.h"
#include "pal/com/bstr.h"
#include "pal/com/variant.h"

namespace {

std::mutex g_lock;
std::condition_variable g_changed;
std::wstring g_openCaption;
bool g_madeTopmost = false;

void Record(const std::wstring& line) {
  std::ofstream(pal::fv_root() + "/page-presenter.log", std::ios::app) << pal::to_utf8(line) << "\n";
}

// The script's line for the page: answer and caption.
bool ScriptFor(const std::wstring& page, std::wstring& answer, std::wstring& caption) {
  std::ifstream in(pal::fv_root() + "/page-presenter.script");
  const std::size_t slash = page.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? page : page.substr(slash + 1);
  std::string line;
  while (std::getline(in, line)) {
    const std::wstring text = pal::from_utf8(line);
    const std::size_t equals = text.find(L'=');
    if (equals == std::wstring::npos || text.substr(0, equals) != name) continue;
    answer = text.substr(equals + 1);
    const std::size_t bar = answer.find(L'|');
    if (bar != std::wstring::npos) {
      caption = answer.substr(bar + 1);
      answer = answer.substr(0, bar);
    }
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT ShowHTMLDialogEx(HWND, LPCWSTR page, DWORD, VARIANT*, LPWSTR features,
                                                                 VARIANT* out) {
  if (!page) return E_INVALIDARG;
  Record(std::wstring(L"show ") + page + L"|" + (features ? features : L""));
  std::wstring answer, caption;
  ScriptFor(page, answer, caption);
  if (!caption.empty()) {
    std::unique_lock<std::mutex> guard(g_lock);
    g_openCaption = caption;
    g_madeTopmost = false;
    g_changed.wait_for(guard, std::chrono::seconds(3), [] { return g_madeTopmost; });
    g_openCaption.clear();
  }
  if (out) {
    if (answer == L"#") {
      out->vt = VT_I4;
      out->lVal = 7;
    } else if (!answer.empty()) {
      out->vt = VT_BSTR;
      out->bstrVal = SysAllocString(answer.c_str());
    }
  }
  return S_OK;
}

__attribute__((visibility("default"))) BOOL SetTopmostDialog(LPCWSTR caption) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!caption || g_openCaption.empty() || g_openCaption != caption) return FALSE;
  g_madeTopmost = true;
  Record(std::wstring(L"topmost ") + caption);
  g_changed.notify_all();
  return TRUE;
}

}  // extern "C"
