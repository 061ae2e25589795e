// Reading the HAL's settings document for the pages: current values, fixed
// enums and ranges, and the small widget helpers the refreshes share.
#pragma once

#include <QWidget>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>

#include "foundation/xml/xml_store.h"
#include "panel/settings_xpath.h"

namespace fvcp {

// The set stream of the set image source of the feeder: where the page's
// frame and resolution are read.
inline constexpr const wchar_t* kAdfStream =
    L"/.//DocumentSources/List/Item[@Type='ADF']/.//Item[@Name='ImageSource'][@IsSet='true']/.//"
    L"Item[@Name='Stream'][@IsSet='true']";

// What the refresh reads from one settings document.
struct Reader {
  MSXML6StoreSTL& store;
  bool Has(const std::wstring& path) { return store.SetContext(path.c_str()); }
  std::optional<std::wstring> Current(const std::wstring& path) {
    std::wstring text;
    if (!store.SetContext(path.c_str()) || !store.GetString(text)) return std::nullopt;
    return text;
  }
  bool Fixed(const std::wstring& enumPath) { return CountMatchingNodes(store, enumPath, L"Value") == 1; }
  long Integer(const std::wstring& path, long defaultValue) {
    const auto text = Current(path);
    if (!text) return defaultValue;
    return static_cast<long>(std::wcstol(text->c_str(), nullptr, 10));
  }
};

// A range's Value node: its bounds, step and current value, each read as a
// decimal number and truncated.
struct Range {
  bool present = false;
  bool complete = false;
  long minimum = 0, maximum = 0, step = 1, value = 0;
};

inline Range ReadRange(MSXML6StoreSTL& store, const std::wstring& path) {
  Range range;
  if (!store.SetContext(path.c_str())) return range;
  range.present = true;
  std::wstring minimum, maximum, step, value;
  if (!store.GetAttribute(L"Minimum", minimum) || !store.GetAttribute(L"Maximum", maximum) ||
      !store.GetAttribute(L"Step", step) || !store.GetString(value))
    return range;
  auto number = [](const std::wstring& text) { return static_cast<long>(std::wcstod(text.c_str(), nullptr)); };
  range.minimum = number(minimum);
  range.maximum = number(maximum);
  range.step = number(step);
  if (range.step <= 0) range.step = 1;
  range.value = number(value);
  range.complete = true;
  return range;
}

// The length limit of the current node's item: from MaxLen, lines at the
// resolution (a resolution of 0 or less counts as 1, never a division by
// zero), else from MaxLenMils (default: the MaxLen read). 0 or less: none.
struct LengthLimit {
  long mils = 0;
  bool resolutionBound = false;
};
inline LengthLimit ReadLengthLimit(MSXML6StoreSTL& store, long resolution) {
  const int maxLen = store.GetAttributeInt(L"MaxLen", -1);
  if (maxLen >= 1) return {static_cast<long>(maxLen) * 1000 / (resolution > 0 ? resolution : 1), true};
  return {store.GetAttributeInt(L"MaxLenMils", maxLen), false};
}

inline void Tip(std::initializer_list<QWidget*> widgets, const QString& tip) {
  for (QWidget* widget : widgets) widget->setToolTip(tip);
}
inline void Enable(std::initializer_list<QWidget*> widgets, bool enable) {
  for (QWidget* widget : widgets) widget->setEnabled(enable);
}

}  // namespace fvcp
