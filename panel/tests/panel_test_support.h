// Shared pieces of the panel's tests: the Qt application on the offscreen
// platform, a scripted HAL that records what it is sent, a settings document,
// and the device key and model folder of a scanner.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hal/service/public/kpxhal.h"
#include "hal/service/public/kpxhal_codes.h"
#include "pal/com/object.h"

namespace fvcptest {

// The test's Qt application (made once per process).
QApplication& App();

// One call the scripted HAL received.
struct HalCall {
  LONG code = 0;
  std::wstring xmlIn;
  bool hadOut = false;
  // The input buffer's type and, for VT_UI4, its value.
  VARTYPE inType = VT_EMPTY;
  unsigned long inValue = 0;
};

// A HAL that answers every code from a script and records the calls.
class ScriptedHal : public pal::com::DispatchByTable<IKPXHAL> {
 public:
  HRESULT InternalQueryInterface(REFIID iid, void** out) {
    return pal::com::query_interfaces<IKPXHAL>(this, iid, out);
  }
  HRESULT LockScanner(LONG, LONG* status, DWORD) override;
  HRESULT UnlockScanner(LONG* status) override;
  HRESULT Control(LONG lCC, BSTR strXMLIn, BSTR* strXMLOut, VARIANT* pvBufIn, VARIANT* pvBufOut) override;
  HRESULT Read(BSTR, BSTR, LONG) override { return E_NOTIMPL; }

  // The result of each code (S_OK when not given) and the text it hands out.
  std::map<LONG, HRESULT> results;
  std::map<LONG, std::wstring> texts;
  // Calls in order; "Unlock" calls are recorded with code -1, "Lock" calls
  // with -2 (their results are results[-1] and results[-2]).
  std::vector<HalCall> calls;
  int CountOf(LONG code) const;
};

// A new scripted HAL (one reference, released by the caller) and its object.
CComPtr<IKPXHAL> MakeScriptedHal(ScriptedHal** object);

// A settings document with one ADF source, a front image source with a
// Mono1 stream, a double-feed sensor and a media sensor.
std::wstring SettingsXml(bool withMediaSensor = true);

// Writes the device key 0000..N of the still-image class under HKLM with the
// given values; returns its path.
std::wstring WriteDeviceKey(const std::wstring& instance, const std::map<std::wstring, std::wstring>& values);

// The native path of the model folder that GetModelFolder gives for a model.
std::string NativeModelFolder(const std::wstring& model);

// Reads a key of [TWAIN] from the model's HWProps.ini (empty when absent).
std::wstring ReadHWProps(const std::wstring& model, const std::wstring& key);
void WriteHWProps(const std::wstring& model, const std::wstring& key, const std::wstring& value);

// Runs `act` while a timer answers the first modal message box that appears
// with `button`; returns the box's title and text ("" when none appeared).
struct BoxSeen {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};
BoxSeen AnswerBox(QMessageBox::StandardButton button, const std::function<void()>& act);

// Runs the event loop for `ms` milliseconds.
void Pump(int ms);

}  // namespace fvcptest
