// SetCurrent: a client's current-settings document merged into the model.
//
// The client names each setting by its place in the supported document: the
// absolute path of an element of its document (element names and ID
// predicates, the IDs quoted as XPath literals) selects the matching element
// of a working copy of the supported document. The phases run in a fixed
// order over the client's Enum, List, Range, Frame, gamma, matrix, printer
// string and stream request option elements, each in document order; they
// check the client's choices, correct values out of range and write the
// accepted ones into the working copy. Only when every phase has passed does
// the working copy become the supported document, so a refused document
// leaves the model exactly as it was.
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "driver/log_sites.h"
#include "driver/settings/scanner_settings_base.h"
#include "driver/settings/settings_xml.h"
#include "foundation/log/func_trace.h"

namespace {

constexpr long long kMillion = 1000000;

std::wstring PathOf(MSXML6StoreBSTR& store) { return std::wstring(GetNodePath(store).view()); }

const wchar_t* Sz(const CComBSTR& text) { return text.m_str ? text.m_str : L""; }

bool AttributeIsTrue(MSXML6StoreBSTR& store, const wchar_t* name) {
  CComBSTR text;
  return store.GetAttribute(name, text) && text == L"true";
}

bool HasChildNodes(MSXML6StoreBSTR& store) {
  return ForEachChild(store, [] { return false; }) != 0;
}

// An attribute of a child of the context node, which stays where it is.
bool ChildAttribute(MSXML6StoreBSTR& store, const wchar_t* child, const wchar_t* name, CComBSTR& out) {
  ScopedStoreContext keep(store);
  return store.SetContext(child) && store.GetAttribute(name, out);
}

bool SetChildAttribute(MSXML6StoreBSTR& store, const wchar_t* child, const wchar_t* name, const wchar_t* value) {
  ScopedStoreContext keep(store);
  return store.SetContext(child) && store.SetAttribute(name, value);
}

// A corrected Range value as text: whole numbers when the step and the
// minimum are whole, else with as many decimals as the finer of the two
// needs (six for a whole one), at least one.
std::wstring FormatRangeValue(long long value, long long minimum, long long step) {
  if (step % kMillion == 0 && minimum % kMillion == 0) return std::to_wstring(value / kMillion);
  auto decimalsOf = [](long long number) {
    long long fraction = number % kMillion;
    if (fraction < 0) fraction = -fraction;
    if (fraction == 0) return 6;
    int zeros = 0;
    for (; fraction % 10 == 0; fraction /= 10) ++zeros;
    return 6 - zeros;
  };
  int decimals = decimalsOf(step);
  if (decimalsOf(minimum) > decimals) decimals = decimalsOf(minimum);
  wchar_t text[256];
  std::swprintf(text, 256, L"%#.*f", decimals, static_cast<double>(value) / 1000000.0);
  return text;
}

// Items of the list in a stream's request option, as the option list holds
// them: the setting that blocks an image option and the reason.
struct StreamRequest {
  bool hasName = false;
  bool hasReason = false;
  CComBSTR name;
  CComBSTR reason;
};

// Item names by which the settings code finds sources and streams; an option
// item may not take one of them.
bool IsStructuralItemName(const CComBSTR& name) {
  return name == L"DocumentSource" || name == L"ImageSource" || name == L"Stream";
}

// A bound of a measure of the working copy: the first of start, 2 x start,
// 4 x start, ... for which the path that `query` makes of it selects nothing
// (`query` selecting what lies beyond it), or `limit`.
long long BoundOf(MSXML6StoreBSTR& store, long long start, long long limit,
                  const std::function<std::wstring(long long)>& query) {
  ScopedStoreContext keep(store);
  long long bound = start;
  while (bound < limit && store.SetContext(query(bound).c_str())) bound *= 2;
  return bound;
}

// Takes out of the client's document what no element path can lead to, so
// that hostile nesting costs nothing more: every element deeper than the
// working copy reaches, and the elements below one whose name or ID is longer
// than any of the working copy. A path through such an element selects
// nothing in the working copy, so every setting below it would be passed
// over anyway; without this, each of them would build and evaluate a path
// through the long name or the deep chain, which makes a document of a few
// megabytes take hours. The elements themselves stay, with their text, and
// are checked as before.
void DropUnreachable(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work) {
  constexpr long long kLimit = 1 << 20;
  auto levels = [](long long depth) {
    std::wstring path;
    for (long long i = 0; i < depth; ++i) path += L"/*";
    return path;
  };
  // No element of the working copy lies deeper than `depth` levels (the root
  // is level 1) or has a longer name or ID than `length` characters.
  const long long depth = BoundOf(work, 32, 4096, [&](long long n) { return levels(n + 1); });
  const long long length = BoundOf(work, 64, kLimit, [](long long n) {
    const std::wstring beyond = std::to_wstring(n);
    return L"//*[string-length(name()) > " + beyond + L" or string-length(@ID) > " + beyond + L"]";
  });
  RemoveAllMatches(incoming, levels(depth + 2).c_str());
  const std::wstring beyond = std::to_wstring(length);
  RemoveAllMatches(incoming,
                   (L"//*[string-length(name()) > " + beyond + L" or string-length(@ID) > " + beyond + L"]/*").c_str());
}

}  // namespace

LLDError CKPXScannerSettingsBase::SetCurrent(BSTR settings) {
  LLDError result = LLD_OK;
  FV_FUNC_TRACE(trace, L"SetCurrent");
  if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject()) trace->TraceParams(&result, nullptr);

  // The working copy of the supported document, without the settings of
  // other modules.
  CComBSTR supported;
  MSXML6StoreBSTR work;
  if (!m_Supported.SeekRootNode() || !m_Supported.GetXML(supported) || !work.ParseXML(supported)) {
    LLD_ERROR(L"SetCurrent cannot parse strXML");
    return result = LLD_ERR_UNEXPECTED;
  }
  RemoveAllMatches(work, L"/.//*[@ModuleID]");

  MSXML6StoreBSTR incoming;
  if (!incoming.ParseXML(settings)) {
    LLD_ERROR(L"SetCurrent cannot parse strSettings");
    return result = LLD_ERR_INVALID_XML;
  }
  // Only a settings document sets settings: a document of another kind names
  // none of them and would otherwise be answered as accepted.
  CComBSTR rootName;
  if (!incoming.SetContext(L"/*") || !incoming.GetCurrentNodeName(rootName) || rootName.view() != L"Scanner") {
    LLD_ERROR(L"SetCurrent failed because strSettings is not a Scanner document");
    return result = LLD_ERR_INVALID_XML;
  }
  DropUnreachable(incoming, work);

  bool adjusted = false;
  LLDError refused = SetCurrentEnums(incoming, work, adjusted);
  if (!refused) refused = SetCurrentLists(incoming, work);
  if (!refused) refused = SetCurrentRanges(incoming, work, adjusted);
  if (!refused) refused = SetCurrentFrames(incoming, work, adjusted);
  if (!refused) refused = SetCurrentTables(incoming, work);
  if (!refused) refused = SetCurrentStreamOptions(incoming, work);
  if (refused) return result = refused;

  // The timeouts the working copy now holds.
  if (!work.SetContext(L"//SleepTimeout/Range/Value")) {
    LLD_ERROR(L"SetCurrent failed because cannot find Timeout node in Supported settings");
    return result = LLD_ERR_UNEXPECTED;
  }
  const int sleepTimeout = work.GetContextInt(-1);
  const bool hasOffTimeout = work.SetContext(L"//OffTimeout/Range/Value");
  const int offTimeout = hasOffTimeout ? work.GetContextInt(-1) : 0;
  if (sleepTimeout < 0 || offTimeout < 0) {
    LLD_ERROR(L"SetCurrent failed because cannot find Timeout value in Supported settings");
    return result = LLD_ERR_UNEXPECTED;
  }

  SetCurrentEjectDirection(incoming, work, adjusted);

  CComBSTR xml;
  if (!work.SeekRootNode() || !work.GetXML(xml)) {
    LLD_ERROR(L"SetCurrent failed to parse new settings - %s", Sz(xml));
    return result = LLD_ERR_UNEXPECTED;
  }
  if (!CommitSupported(xml, supported)) return result = LLD_ERR_UNEXPECTED;
  // The times follow the accepted document only once it is in place.
  SetPowerSavingTime(static_cast<DWORD>(sleepTimeout));
  if (hasOffTimeout) SetPowerOffTime(static_cast<DWORD>(offTimeout));
  return result = adjusted ? LLD_ERR_VALUE_ADJUSTED : LLD_OK;
}

bool CKPXScannerSettingsBase::CommitSupported(const CComBSTR& xml, const CComBSTR& previous) {
  // Back to the document the model held, whose current text and scan
  // parameters are still in place; the defaults only if even that fails.
  auto restore = [this, &previous] {
    if (!m_Supported.ParseXML(previous)) Reset();
  };
  m_Supported.Uninitialize();
  m_Supported.Initialize();
  if (!m_Supported.ParseXML(xml)) {
    LLD_ERROR(L"SetCurrent failed to parse new settings - %s", Sz(xml));
    restore();
    return false;
  }
  if (!UpdateCurrent()) {
    LLD_ERROR(L"SetCurrent failed because UpdateCurrent() failed");
    restore();
    return false;
  }
  return true;
}

LLDError CKPXScannerSettingsBase::ForEachSetting(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work,
                                                 const wchar_t* kind, int options,
                                                 const std::function<LLDError(const std::wstring& path)>& check) {
  LLDError refused = LLD_OK;
  ForEachMatch(incoming, kind, [&] {
    if ((options & kOnlyWithChildren) && !HasChildNodes(incoming)) return true;
    const std::wstring path = PathOf(incoming);
    if (!work.SetContext(path.c_str())) {
      if (options & kLogSkipped) LLD_INFO(L"SetCurrent skipping %s", path.c_str());
      return true;
    }
    refused = check(path);
    return refused == LLD_OK;
  });
  return refused;
}

LLDError CKPXScannerSettingsBase::SetCurrentEnums(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work,
                                                  bool& adjusted) {
  return ForEachSetting(incoming, work, L"//Enum", kLogSkipped, [&](const std::wstring& path) {
    // Nothing of the working copy's Enum stays current but what the client
    // chooses now.
    if (ForEachChild(work, [&] {
          work.RemoveAttribute(L"IsCurrent");
          return true;
        }) == 0) {
      LLD_ERROR(L"SetCurrent failed because of bad Supported settings XML - %s", path.c_str());
      return LLD_ERR_UNEXPECTED;
    }

    LLDError refused = LLD_OK;
    bool current = false;
    const int values = ForEachChild(incoming, [&] {
      if (!AttributeIsTrue(incoming, L"IsCurrent")) return true;
      if (current) {
        // The first accepted value stays current.
        LLD_ERROR(L"SetCurrent failed because of bad Enum (more then one current value)- %s", path.c_str());
        adjusted = true;
        return false;
      }
      const std::wstring valuePath = PathOf(incoming);
      CComBSTR text;
      if (!work.SetContext(valuePath.c_str())) {
        LLD_ERROR(L"SetCurrent failed because of bad Enum (bad tag)- %s", valuePath.c_str());
        refused = LLD_ERR_INVALID_XML;
      } else if (!incoming.GetString(text)) {
        LLD_ERROR(L"SetCurrent failed because of bad Enum (bad value)- %s", valuePath.c_str());
        refused = LLD_ERR_INVALID_XML;
      }
      if (refused) return false;
      // The first offered value of the same text (case matters) becomes
      // current; a text the scanner does not offer is ignored.
      work.SetContext(path.c_str());
      ForEachMatch(work, L"Value", [&] {
        CComBSTR offered;
        if (!work.GetString(offered)) {
          LLD_ERROR(L"SetCurrent failed because bad Supported settings XML- %s", path.c_str());
          refused = LLD_ERR_UNEXPECTED;
          return false;
        }
        if (!(offered == text)) return true;
        work.SetAttribute(L"IsCurrent", L"true");
        current = true;
        return false;
      });
      return refused == LLD_OK;
    });
    if (refused) return refused;
    if (values == 0) {
      LLD_ERROR(L"SetCurrent failed because of bad Enum (no items)- %s", path.c_str());
      return LLD_ERR_INVALID_XML;
    }
    if (!current) {
      LLD_ERROR(L"SetCurrent failed because of bad Enum (no current value)- %s", path.c_str());
      if (work.SetContext(path.c_str()) && work.SetContext(L"*[@IsDefault]")) work.SetAttribute(L"IsCurrent", L"true");
      adjusted = true;
    }
    return LLD_OK;
  });
}

LLDError CKPXScannerSettingsBase::SetCurrentLists(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work) {
  return ForEachSetting(incoming, work, L"//List", kLogSkipped | kOnlyWithChildren, [&](const std::wstring& path) {
    // The client's document says which items are set and selected.
    if (ForEachChild(work, [&] {
          work.RemoveAttribute(L"IsSet");
          work.RemoveAttribute(L"IsSelected");
          return true;
        }) == 0)
      return LLD_OK;

    LLDError refused = LLD_OK;
    bool set = false;
    ForEachChild(incoming, [&] {
      if (AttributeIsTrue(incoming, L"IsSet")) {
        const std::wstring itemPath = PathOf(incoming);
        CComBSTR id;
        if (!work.SetContext(itemPath.c_str())) {
          LLD_ERROR(L"SetCurrent failed because of bad List (bad tag)- %s", itemPath.c_str());
          refused = LLD_ERR_INVALID_XML;
        } else if (!incoming.GetAttribute(L"ID", id)) {
          LLD_ERROR(L"SetCurrent failed because of bad List (no ID)- %s", itemPath.c_str());
          refused = LLD_ERR_INVALID_XML;
        }
        if (refused) return false;
        work.SetAttribute(L"IsSet", L"true");
        set = true;
      }
      CComBSTR name;
      if (incoming.GetAttribute(L"Name", name) &&
          (name == L"Stream" || name == L"ImageSource" || name == L"DocumentSource") &&
          AttributeIsTrue(incoming, L"IsSelected")) {
        const std::wstring itemPath = PathOf(incoming);
        if (work.SetContext(itemPath.c_str())) work.SetAttribute(L"IsSelected", L"true");
      }
      return true;
    });
    if (refused) return refused;
    if (!set && work.SetContext(path.c_str()) && work.SetContext(L"*[@IsSetByDefault]"))
      work.SetAttribute(L"IsSet", L"true");
    return LLD_OK;
  });
}

LLDError CKPXScannerSettingsBase::SetCurrentRanges(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work,
                                                   bool& adjusted) {
  return ForEachSetting(incoming, work, L"//Range", kLogSkipped, [&](const std::wstring& path) {
    if (!work.SetContext(L"Value")) {
      LLD_ERROR(L"SetCurrent failed because of bad Supported settings XML - %s", path.c_str());
      return LLD_ERR_UNEXPECTED;
    }
    // The bounds in millionths. A step that is not positive cannot be
    // stepped through, and bounds the wrong way round hold no value.
    long long minimum = 0, maximum = 0, step = 0;
    auto bound = [&work](const wchar_t* name, long long& value) {
      CComBSTR text;
      return work.GetAttribute(name, text) && ReadMillionths(std::wstring(text.view()), value);
    };
    if (!bound(L"Minimum", minimum)) {
      LLD_ERROR(L"SetCurrent failed because of bad Supported settings XML(Min) - %s", path.c_str());
      return LLD_ERR_UNEXPECTED;
    }
    if (!bound(L"Maximum", maximum) || maximum < minimum) {
      LLD_ERROR(L"SetCurrent failed because of bad Supported settings XML(Max) - %s", path.c_str());
      return LLD_ERR_UNEXPECTED;
    }
    if (!bound(L"Step", step) || step <= 0) {
      LLD_ERROR(L"SetCurrent failed because of bad Supported settings XML(Step) - %s", path.c_str());
      return LLD_ERR_UNEXPECTED;
    }

    CComBSTR sent;
    if (!incoming.GetString(L"Value", sent)) {
      LLD_ERROR(L"SetCurrent failed because of bad Range (no value)- %s", path.c_str());
      return LLD_ERR_INVALID_XML;
    }
    long long value = 0;
    if (!ReadMillionths(std::wstring(sent.view()), value)) {
      LLD_ERROR(L"SetCurrent failed because of bad Range (bad value)- %s", path.c_str());
      return LLD_ERR_INVALID_XML_VALUE;
    }
    std::wstring text(sent.view());
    if (value < minimum || value > maximum || (value - minimum) % step != 0) {
      LLD_ERROR(L"SetCurrent failed because of bad Range (value out of range)- %s", path.c_str());
      adjusted = true;
      if (value < minimum)
        value = minimum;
      else if (value > maximum)
        value = maximum;
      else
        value = minimum + (value - minimum) / step * step;  // the next lower step
      text = FormatRangeValue(value, minimum, step);
    }
    if (!work.SetString(text.c_str())) {
      LLD_ERROR(L"SetCurrent failed because SetString failed- %s", path.c_str());
      return LLD_ERR_UNEXPECTED;
    }
    return LLD_OK;
  });
}

LLDError CKPXScannerSettingsBase::SetCurrentFrames(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work,
                                                   bool& adjusted) {
  return ForEachSetting(incoming, work, L"//Frame", kLogSkipped, [&](const std::wstring& path) {
    return SetCurrentFrame(incoming, work, path, adjusted);
  });
}

LLDError CKPXScannerSettingsBase::SetCurrentFrame(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work,
                                                  const std::wstring& path, bool& adjusted) {
  // The resolution the stream scans at now, and the limits of the document
  // source that holds it (the Limits beside its ImageSources).
  const long long resolution = work.GetInt(L"../Resolutions/Enum/Value[@IsCurrent=\"true\"]", 0);
  if (!work.SetContext(L"ancestor::ImageSources[last()]/../Limits")) {
    LLD_ERROR(L"SetCurrent failed because of bad Supported settings XML - %s", path.c_str());
    return LLD_ERR_UNEXPECTED;
  }
  // A limit the document must give (missing: -1).
  auto limit = [&](const wchar_t* name, const wchar_t* message, long long& value) {
    value = work.GetInt(name, -1);
    if (value != -1) return true;
    LLD_ERROR(message, path.c_str());
    return false;
  };
  long long maxWidth = -1, minWidth = -1, minLength = -1;
  if (!limit(L"Width", L"SetCurrent failed because of bad Supported settings(Frame.Width) - %s", maxWidth))
    return LLD_ERR_UNEXPECTED;
  const long long lengthLines = work.GetInt(L"LongLengthLines", -1);
  const long long longLength = work.GetInt(L"LongLength", -1);
  long long maxLength = -1;
  if (lengthLines != -1 && resolution > 0) {
    maxLength = lengthLines * 1000 / resolution;
    if (longLength != -1 && longLength < maxLength) maxLength = longLength;
  } else {
    maxLength = longLength != -1 ? longLength : lengthLines;
    if (maxLength == -1 &&
        !limit(L"Length", L"SetCurrent failed because of bad Supported settings(Frame.Length) - %s", maxLength))
      return LLD_ERR_UNEXPECTED;
  }
  if (!limit(L"MinWidth", L"SetCurrent failed because of bad Supported settings(Frame.MinWidth) - %s", minWidth) ||
      !limit(L"MinLength", L"SetCurrent failed because of bad Supported settings(Frame.MinLength) - %s", minLength))
    return LLD_ERR_UNEXPECTED;
  if (!work.SetContext(path.c_str())) {
    LLD_ERROR(L"SetCurrent failed because of bad Supported settings - %s", path.c_str());
    return LLD_ERR_UNEXPECTED;
  }

  // The client's values in whole mils; a missing one counts as -1 and is
  // corrected, text that is no number is refused.
  struct Edge {
    const wchar_t* name;
    long long value;
  } edges[] = {{L"Top", -1}, {L"Left", -1}, {L"Length", -1}, {L"Width", -1}};
  for (Edge& edge : edges) {
    CComBSTR text;
    if (!incoming.GetString(edge.name, text)) continue;
    long long millionths = 0;
    if (!ReadMillionths(std::wstring(text.view()), millionths)) {
      LLD_ERROR(L"SetCurrent failed because of bad Frame.%s (bad value)- %s", edge.name, path.c_str());
      return LLD_ERR_INVALID_XML_VALUE;
    }
    edge.value = millionths / kMillion;
  }
  long long& top = edges[0].value;
  long long& left = edges[1].value;
  long long& length = edges[2].value;
  long long& width = edges[3].value;
  if (top < 0 || top > maxLength - minLength) {
    LLD_ERROR(L"SetCurrent failed because of bad Frame.Top value - %s", path.c_str());
    adjusted = true;
    top = 0;
  }
  if (left < 0 || left > maxWidth - minWidth) {
    LLD_ERROR(L"SetCurrent failed because of bad Frame.Left value - %s", path.c_str());
    adjusted = true;
    left = 0;
  }
  if (length < minLength || length + top > maxLength) {
    LLD_ERROR(L"SetCurrent failed because of bad Frame.Length value - %s", path.c_str());
    adjusted = true;
    length = length + top > maxLength ? maxLength - top : minLength;
  }
  if (width < minWidth || width + left > maxWidth) {
    LLD_ERROR(L"SetCurrent failed because of bad Frame.Width value - %s", path.c_str());
    adjusted = true;
    width = width + left > maxWidth ? maxWidth - left : minWidth;
  }
  for (const Edge& edge : edges) {
    if (!work.SetString(edge.name, std::to_wstring(edge.value).c_str())) {
      LLD_ERROR(L"SetCurrent failed to set Frame.%s - %s", edge.name, path.c_str());
      return LLD_ERR_UNEXPECTED;
    }
  }

  // Overscan of each edge, as far as the client's text is one the frame
  // knows; an empty text means off.
  for (const wchar_t* name : {L"Top", L"Left", L"Width", L"Length"}) {
    CComBSTR overscan;
    if (!ChildAttribute(incoming, name, L"OverScan", overscan)) continue;
    if (!(overscan == L"" || overscan == L"Off" || overscan == L"On" || overscan == L"Auto")) continue;
    SetChildAttribute(work, name, L"OverScan", overscan == L"" ? L"Off" : Sz(overscan));
  }
  return LLD_OK;
}

LLDError CKPXScannerSettingsBase::SetCurrentTables(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work) {
  // Gamma tables: each channel the client sends must read as a table.
  LLDError refused = ForEachSetting(incoming, work, L"//Gamma/EightBit", kLogSkipped, [&](const std::wstring&) {
    for (const wchar_t* channel : {L"Red", L"Green", L"Blue", L"Gray"}) {
      CComBSTR text;
      if (!incoming.GetString(channel, text)) continue;
      BYTE table[kGammaTableBytes];
      if (!ParseGamma(text, table)) {
        LLD_ERROR(L"SetCurrent failed to parse %s Gamma table - %s", channel, Sz(text));
        return LLD_ERR_INVALID_XML_VALUE;
      }
      if (!work.SetString(channel, text)) {
        LLD_ERROR(L"SetCurrent failed to set %s Gamma table - %s", channel, Sz(text));
        return LLD_ERR_UNEXPECTED;
      }
    }
    return LLD_OK;
  });
  if (refused) return refused;

  // The colour matrix is only checked; the scanner is sent none.
  refused = ForEachSetting(incoming, work, L"//Matrix/TwelveBitMatrix", kLogSkipped, [&](const std::wstring&) {
    CComBSTR text;
    incoming.GetString(text);
    WORD matrix[9];
    if (!ParseMatrix(text, matrix)) {
      LLD_ERROR(L"SetCurrent failed to parse 3x3 Matrix - %s", Sz(text));
      return LLD_ERR_INVALID_XML_VALUE;
    }
    if (!work.SetString(text)) {
      LLD_ERROR(L"SetCurrent failed to set 3x3 Matrix - %s", Sz(text));
      return LLD_ERR_UNEXPECTED;
    }
    return LLD_OK;
  });
  if (refused) return refused;

  // Imprinter escape strings go as they are: plain text.
  return ForEachSetting(incoming, work, L"//PrinterEscString", kLogSkipped, [&](const std::wstring&) {
    CComBSTR text;
    incoming.GetString(text);
    if (!work.SetString(Sz(text))) {
      LLD_ERROR(L"SetCurrent failed to PrinterEscString - %s", Sz(text));
      return LLD_ERR_UNEXPECTED;
    }
    return LLD_OK;
  });
}

LLDError CKPXScannerSettingsBase::SetCurrentStreamOptions(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work) {
  // The client's option list replaces the stream's. What is taken over is
  // what such a list holds, items with a Name and a Reason, and nothing
  // else: no nested settings, no further attributes, and no item that could
  // pass for a source or a stream.
  return ForEachSetting(incoming, work, L"//KeenraStreamRequestOption", 0, [&](const std::wstring& path) {
    std::vector<StreamRequest> requests;
    ForEachMatch(incoming, L"List[1]/Item", [&] {
      StreamRequest request;
      request.hasName = incoming.GetAttribute(L"Name", request.name);
      request.hasReason = incoming.GetAttribute(L"Reason", request.reason);
      if (!(request.hasName && IsStructuralItemName(request.name))) requests.push_back(std::move(request));
      return true;
    });
    bool written = work.RemoveCurrentNode() && work.CreateNode(L"KeenraStreamRequestOption") &&
                   work.CreateNode(L"List");
    for (const StreamRequest& request : requests) {
      if (!written) break;
      written = work.CreateNode(L"Item") && (!request.hasName || work.SetAttribute(L"Name", Sz(request.name))) &&
                (!request.hasReason || work.SetAttribute(L"Reason", Sz(request.reason))) && work.MoveToParent();
    }
    if (!written) {
      LLD_ERROR(L"SetCurrent failed to set KeenraStreamRequestOption - %s", path.c_str());
      return LLD_ERR_UNEXPECTED;
    }
    return LLD_OK;
  });
}

void CKPXScannerSettingsBase::SetCurrentEjectDirection(MSXML6StoreBSTR& incoming, MSXML6StoreBSTR& work,
                                                       bool& adjusted) {
  // With two set document sources, a feeder listed second decides; pages
  // ejected to the back of it leave the tray's output at the front.
  ScopedStoreContext keep(incoming);
  if (!incoming.SetContext(L"//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]")) return;
  ScopedStoreContext first(incoming);
  if (!incoming.MoveToNextMatch()) return;
  CComBSTR type;
  if (!(incoming.GetAttribute(L"Type", type) && type == L"Feeder")) first.Restore();
  CComBSTR eject;
  if (!incoming.GetString(L"EjectDirection/Enum/Value[@IsCurrent=\"true\"]", eject) || !(eject == L"Back")) return;
  if (!work.SetContext(L"//Item[@Name=\"DocumentSource\"][@ID=\"Tray\"]/EjectDirection/Enum")) return;
  ForEachMatch(work, L"Value[position() <= 2]", [&] {
    CComBSTR text;
    work.GetString(text);
    if (text == L"Front" && work.SetAttribute(L"IsCurrent", L"true"))
      adjusted = true;
    else if (text == L"Back" && work.RemoveAttribute(L"IsCurrent"))
      adjusted = true;
    return true;
  });
}
