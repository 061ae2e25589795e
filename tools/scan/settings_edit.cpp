/*
 * Edits the scanner's current settings document by the command-line options, and reads such a
 * document back into plain values to describe or check. EditCurrentSettings parses both documents
 * and lets Editor change the current one, with the supported one as the measure of what may be
 * chosen. Both stores carry a movable context, so items are passed around as absolute paths and
 * the context is set anew before each use. A path found in one document is also used in the other.
 * ReadChosenSettings and CheckSettingsTaken later tell whether the options arrived.
 */
#include "tools/scan/settings_edit.h"

#include <cwchar>
#include <vector>

#include "driver/settings/settings_xml.h"
#include "pal/base/utf.h"

namespace fvscan {
namespace {

constexpr const wchar_t* kSetDocumentSource = L"//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]";

const wchar_t* StreamType(ColourMode mode) {
  switch (mode) {
    case ColourMode::Color: return L"Color";
    case ColourMode::Gray: return L"Gray";
    case ColourMode::Mono: return L"Mono";
  }
  return L"";
}

std::optional<ColourMode> ModeOfStreamType(const std::wstring& type) {
  if (type == L"Color") return ColourMode::Color;
  if (type == L"Gray") return ColourMode::Gray;
  if (type == L"Mono") return ColourMode::Mono;
  return std::nullopt;
}

// Copies the path out of the store, so it stays usable after the context moves on.
std::wstring Path(MSXML6StoreBSTR& store) { return std::wstring(GetNodePath(store).view()); }

// A missing attribute and an empty one both give an empty string.
std::wstring Attribute(MSXML6StoreBSTR& store, const wchar_t* name) {
  CComBSTR value;
  return store.GetAttribute(name, value) ? std::wstring(value.view()) : std::wstring();
}

std::wstring Text(MSXML6StoreBSTR& store) {
  CComBSTR value;
  return store.GetString(value) ? std::wstring(value.view()) : std::wstring();
}

// The absolute paths of the items of a list (an absolute path to its List
// element) that have the attribute values given.
std::vector<std::wstring> Items(MSXML6StoreBSTR& store, const std::wstring& list, const std::wstring& name,
                                const wchar_t* attribute = nullptr, const std::wstring& value = {}) {
  // With an attribute given, the path becomes for example LIST/Item[@Name='Stream'][@Type='Gray'],
  // with the quoting left to XPathLiteral.
  std::wstring xpath = list + L"/Item[@Name=" + XPathLiteral(name) + L"]";
  if (attribute) xpath += L"[@" + std::wstring(attribute) + L"=" + XPathLiteral(value) + L"]";
  std::vector<std::wstring> paths;
  // The paths are gathered before anything is edited, so callers can move the context and change
  // items while they go through the result.
  ForEachMatch(store, xpath.c_str(), [&] {
    paths.push_back(Path(store));
    return true;
  });
  return paths;
}

// Marks the value of an Enum (the store's context) current. When the Enum
// does not list it (a current-settings Enum lists the current value only),
// the current value takes its text; the driver checks it against what it
// offers.
void ChooseEnumValue(MSXML6StoreBSTR& store, const std::wstring& text) {
  // The first pass only looks. Clearing marks in the same pass would leave the Enum without a
  // current value when the text turns out not to be listed.
  bool listed = false;
  ForEachMatch(store, L"Value", [&] {
    if (Text(store) == text) listed = true;
    return !listed;
  });
  if (listed) {
    // With 200 (current) and 300 listed, choosing 300 marks 300 and takes the mark off 200, so one
    // text is current afterwards.
    ForEachMatch(store, L"Value", [&] {
      if (Text(store) == text)
        store.SetAttribute(L"IsCurrent", L"true");
      else
        store.RemoveAttribute(L"IsCurrent");
      return true;
    });
    return;
  }
  ScopedStoreContext keep(store);
  // With only 200 listed, choosing 300 rewrites that value's text to 300. A value already marked
  // current is preferred over the first one, and an Enum without values stays as it is.
  if (store.SetContext(L"Value[@IsCurrent=\"true\"]") || store.SetContext(L"Value")) {
    store.SetString(text.c_str());
    store.SetAttribute(L"IsCurrent", L"true");
  }
}

// The texts of the values of an Enum at an absolute path.
std::vector<std::wstring> EnumValues(MSXML6StoreBSTR& store, const std::wstring& enumPath) {
  // Stays empty when nothing matches; SetResolution refuses on that, while SetJpeg takes it as no
  // statement about what is offered.
  std::vector<std::wstring> values;
  ForEachMatch(store, (enumPath + L"/Value").c_str(), [&] {
    values.push_back(Text(store));
    return true;
  });
  return values;
}

bool Contains(const std::vector<std::wstring>& values, const std::wstring& value) {
  for (const auto& v : values)
    if (v == value) return true;
  return false;
}

std::string Joined(const std::vector<std::wstring>& values) {
  std::string text;
  for (const auto& v : values) text += (text.empty() ? "" : ", ") + pal::to_utf8(v);
  return text;
}

// Applies the options to C in place and only reads S. The helpers move the contexts of both
// stores, so none of them may count on where an earlier call left one. After a failure C can be
// half edited; EditCurrentSettings then drops it.
class Editor {
 public:
  Editor(MSXML6StoreBSTR& current, MSXML6StoreBSTR& supported, std::string* error)
      : C(current), S(supported), m_error(error) {}

  bool Run(const ScanOptions& o) {
    if (!C.SetContext(kSetDocumentSource)) return Fail("the current settings name no document source");
    m_imageSources = Path(C) + L"/ImageSources/List";

    // The order matters: sides come first because streams are chosen for the set image sources
    // only, and streams come before resolution and JPEG because those two go through the set
    // streams only.
    bool added = false;
    if (o.sides && !SetSides(*o.sides, added)) return false;
    std::optional<std::wstring> streamType;
    if (o.mode)
      streamType = StreamType(*o.mode);
    else if (added)
      streamType = FrontStreamType();  // a side turned on scans like the front
    // Applies to all set sources. If the front is set to Gray and --duplex had to copy in a Back
    // item, Gray is chosen for both sides.
    if (streamType && !SetStreams(*streamType)) return false;
    if (o.dpi && !SetResolution(*o.dpi)) return false;
    if (o.doubleFeed && !SetFeederCheck(L"DFD", "double-feed detection", *o.doubleFeed)) return false;
    if (o.dogEar && !SetFeederCheck(L"DogEar", "folded-corner detection", *o.dogEar)) return false;
    // Runs even without --jpeg: unlike the other options, its absence is a choice too and turns
    // off a JPEG transfer the scanner had on.
    return SetJpeg(o.jpeg);
  }

 private:
  bool Fail(std::string message) {
    *m_error = std::move(message);
    return false;
  }

  // Makes sure the current list has the item the supported document has at
  // `item`, copying it when needed; false when neither has it.
  bool Ensure(const std::wstring& list, const std::wstring& item) {
    if (C.SetContext(item.c_str())) return true;
    // Both contexts must be in place before the copy: S on the item to be copied, C on the list
    // that receives it. This also fails when C has no such list.
    if (!S.SetContext(item.c_str()) || !C.SetContext(list.c_str())) return false;
    return C.AppendCopyOf(&S);
  }

  // An item that C does not have is passed over silently.
  void MarkSet(const std::wstring& item, bool set) {
    if (C.SetContext(item.c_str())) C.SetAttribute(L"IsSet", set ? L"true" : L"false");
  }

  bool SetSides(Sides sides, bool& added) {
    const std::wstring types[] = {L"Front", L"Back"};
    for (const std::wstring& type : types) {
      // The front is wanted for both values of `sides`, so only the back depends on it. Simplex
      // with no Back item present needs no edit for that side.
      const bool wanted = type == L"Front" || sides == Sides::Duplex;
      std::vector<std::wstring> present = Items(C, m_imageSources, L"ImageSource", L"Type", type);
      if (wanted && present.empty()) {
        std::vector<std::wstring> offered = Items(S, m_imageSources, L"ImageSource", L"Type", type);
        if (offered.empty() || !Ensure(m_imageSources, offered[0]))
          return Fail("the scanner offers no " + pal::to_utf8(type) + " image source");
        present.push_back(offered[0]);
        added = true;
      }
      // At most one item of a type ends up set: with two Front items the first becomes true and
      // the second false, and an unwanted type gets false throughout.
      for (std::size_t i = 0; i < present.size(); ++i) MarkSet(present[i], wanted && i == 0);
    }
    return true;
  }

  std::vector<std::wstring> SetImageSources() { return Items(C, m_imageSources, L"ImageSource", L"IsSet", L"true"); }

  std::vector<std::wstring> SetStreamsOf(const std::wstring& imageSource) {
    return Items(C, imageSource + L"/Streams/List", L"Stream", L"IsSet", L"true");
  }

  // Looks at set streams only and takes the first one found on a Front source; Mono stands in when
  // there is none.
  std::wstring FrontStreamType() {
    for (const std::wstring& source : Items(C, m_imageSources, L"ImageSource", L"Type", L"Front"))
      for (const std::wstring& stream : SetStreamsOf(source))
        if (C.SetContext(stream.c_str())) return Attribute(C, L"Type");
    return L"Mono";
  }

  bool SetStreams(const std::wstring& type) {
    for (const std::wstring& source : SetImageSources()) {
      const std::wstring list = source + L"/Streams/List";
      std::vector<std::wstring> present = Items(C, list, L"Stream", L"Type", type);
      if (present.empty()) {
        std::vector<std::wstring> offered = Items(S, list, L"Stream", L"Type", type);
        if (offered.empty() || !Ensure(list, offered[0]))
          return Fail("the scanner offers no " + pal::to_utf8(type) + " stream for " + SourceName(source));
        present.push_back(offered[0]);
      }
      // Exactly the chosen stream must match here, by path text. For a stream just copied,
      // present[0] is the path from S, so the copy in C has to yield the same path or no stream
      // would be set.
      for (const std::wstring& stream : Items(C, list, L"Stream"))
        MarkSet(stream, stream == present[0]);
    }
    return true;
  }

  std::string SourceName(const std::wstring& source) {
    return C.SetContext(source.c_str()) ? "the " + pal::to_utf8(Attribute(C, L"Type")) + " side" : "a side";
  }

  // Every set stream of every set image source.
  std::vector<std::wstring> SetStreams() {
    // Read afresh on each call, so it reflects what SetSides and SetStreams marked before.
    std::vector<std::wstring> streams;
    for (const std::wstring& source : SetImageSources())
      for (const std::wstring& stream : SetStreamsOf(source)) streams.push_back(stream);
    return streams;
  }

  bool SetResolution(unsigned dpi) {
    const std::wstring text = std::to_wstring(dpi);
    for (const std::wstring& stream : SetStreams()) {
      const std::wstring enumPath = stream + L"/Resolutions/Enum";
      const std::vector<std::wstring> offered = EnumValues(S, enumPath);
      // The number has to match a listed text exactly. Asking for 250 where 200 and 300 are listed
      // fails with "the scanner offers 200, 300 dpi, not 250".
      if (!Contains(offered, text))
        return Fail("the scanner offers " + (offered.empty() ? std::string("no resolutions") : Joined(offered) + " dpi") +
                    ", not " + std::to_string(dpi));
      if (C.SetContext(enumPath.c_str())) ChooseEnumValue(C, text);
    }
    return true;
  }

  bool SetJpeg(bool jpeg) {
    const std::wstring wanted = jpeg ? L"On" : L"Off";
    for (const std::wstring& stream : SetStreams()) {
      const std::wstring enumPath = stream + L"/Format/JPEGTransfer/Enum";
      // One set stream without the JPEG choice is enough to refuse --jpeg; without --jpeg there is
      // nothing to turn off and the stream is skipped.
      if (!C.SetContext(enumPath.c_str())) {
        if (jpeg) return Fail("the scanner sends JPEG for color and gray images only");
        continue;
      }
      const std::vector<std::wstring> offered = EnumValues(S, enumPath);
      // An empty list does not refuse: the choice is then written as asked.
      if (!offered.empty() && !Contains(offered, wanted)) {
        if (jpeg) return Fail("the scanner offers no JPEG transfer for these images");
        continue;  // JPEG only: nothing to choose
      }
      if (C.SetContext(enumPath.c_str())) ChooseEnumValue(C, wanted);
    }
    return true;
  }

  // Turns a sensor of the set document source on or off and chooses its
  // action; the supported document says what it offers.
  bool SetFeederCheck(const wchar_t* type, const char* what, FeederCheck check) {
    // Earlier steps have moved the context, so the document source is looked up again.
    if (!C.SetContext(kSetDocumentSource)) return Fail("the current settings name no document source");
    const std::wstring list = Path(C) + L"/Sensors/List";
    const std::vector<std::wstring> offered = Items(S, list, L"Sensor", L"Type", type);
    // A scanner without this sensor refuses "off" as well, since the option was given explicitly.
    if (offered.empty() || !Ensure(list, offered[0])) return Fail(std::string("the scanner offers no ") + what);
    // This path comes from S and, after Ensure, also names the sensor in C.
    const std::wstring& sensor = offered[0];
    const std::wstring enabled = check == FeederCheck::Off ? L"Off" : L"On";
    const std::vector<std::wstring> switches = EnumValues(S, sensor + L"/IsEnabled/Enum");
    if (!Contains(switches, enabled))
      return Fail(std::string("the scanner cannot switch ") + what + " " + pal::to_utf8(enabled));
    if (C.SetContext((sensor + L"/IsEnabled/Enum").c_str())) ChooseEnumValue(C, enabled);
    // The action has no bearing on a check that is off, so it keeps its value.
    if (check == FeederCheck::Off) return true;
    const std::wstring action = check == FeederCheck::Stop ? L"Stop" : L"StopAndContinue";
    const std::vector<std::wstring> actions = EnumValues(S, sensor + L"/Action/Enum");
    if (!Contains(actions, action)) {
      std::string names;
      for (const std::wstring& a : actions) names += (names.empty() ? "" : ", ") + ActionName(a);
      // The actions are put into command-line words: a scanner with only Stop, asked to continue,
      // gives "the scanner offers stop for double-feed detection, not continue".
      return Fail(std::string("the scanner offers ") + (names.empty() ? "no action" : names) + " for " + what +
                  ", not " + FeederCheckName(check));
    }
    if (C.SetContext((sensor + L"/Action/Enum").c_str())) ChooseEnumValue(C, action);
    return true;
  }

  static std::string ActionName(const std::wstring& action) {
    if (action == L"Stop") return "stop";
    if (action == L"StopAndContinue") return "continue";
    return pal::to_utf8(action);
  }

  MSXML6StoreBSTR& C;
  MSXML6StoreBSTR& S;
  std::string* m_error;
  std::wstring m_imageSources;
};

}  // namespace

// `current` is both input and result, and is replaced only when every edit succeeded; on false it
// still holds the text passed in.
bool EditCurrentSettings(const ScanOptions& options, const std::wstring& supported, std::wstring& current,
                         std::string* error) {
  MSXML6StoreBSTR c;
  MSXML6StoreBSTR s;
  if (!c.ParseXML(current.c_str())) {
    *error = "the scanner's current settings are not XML";
    return false;
  }
  if (!s.ParseXML(supported.c_str())) {
    *error = "the scanner's supported settings are not XML";
    return false;
  }
  if (!Editor(c, s, error).Run(options)) return false;
  CComBSTR text;
  // The last edit left the context deep in the document, so it goes back to the root before the
  // text is taken.
  if (!c.SeekRootNode() || !c.GetXML(text)) {
    *error = "cannot write the edited settings";
    return false;
  }
  current.assign(text.view());
  return true;
}

std::optional<ChosenSettings> ReadChosenSettings(const std::wstring& current, std::string* error) {
  MSXML6StoreBSTR c;
  if (!c.ParseXML(current.c_str()) || !c.SetContext(kSetDocumentSource)) {
    *error = "the scanner's current settings name no document source";
    return std::nullopt;
  }
  const std::wstring list = Path(c) + L"/ImageSources/List";
  ChosenSettings chosen;
  // The sides are gathered from all set sources, but mode, resolution and JPEG come from the first
  // set stream alone.
  bool streamSeen = false;
  for (const std::wstring& source : Items(c, list, L"ImageSource", L"IsSet", L"true")) {
    if (!c.SetContext(source.c_str())) continue;
    const std::wstring type = Attribute(c, L"Type");
    chosen.front |= type == L"Front";
    chosen.back |= type == L"Back";
    for (const std::wstring& stream : Items(c, source + L"/Streams/List", L"Stream", L"IsSet", L"true")) {
      if (streamSeen || !c.SetContext(stream.c_str())) continue;
      streamSeen = true;
      // A type outside the three known ones leaves the mode unset, which DescribeSettings shows as
      // "unknown mode".
      chosen.mode = ModeOfStreamType(Attribute(c, L"Type"));
      CComBSTR text;
      // Text that does not begin with a number converts to 0, which DescribeSettings leaves out.
      if (c.GetString(L"Resolutions/Enum/Value[@IsCurrent=\"true\"]", text))
        chosen.dpi = static_cast<unsigned>(std::wcstoul(text.m_str ? text.m_str : L"", nullptr, 10));
      CComBSTR jpeg;
      chosen.jpeg = c.GetString(L"Format/JPEGTransfer/Enum/Value[@IsCurrent=\"true\"]", jpeg) && jpeg == L"On";
    }
  }
  if (!chosen.front && !chosen.back) {
    *error = "the scanner's current settings scan no side";
    return std::nullopt;
  }
  // The feeder checks of the set document source.
  auto checkOf = [&](const wchar_t* type) {
    // A missing sensor, or one not switched On, reads as Off, so asking for "off" passes the later
    // check.
    if (!c.SetContext(kSetDocumentSource)) return FeederCheck::Off;
    const std::vector<std::wstring> sensors = Items(c, Path(c) + L"/Sensors/List", L"Sensor", L"Type", type);
    CComBSTR enabled;
    CComBSTR action;
    if (sensors.empty() || !c.SetContext(sensors[0].c_str()) ||
        !c.GetString(L"IsEnabled/Enum/Value[@IsCurrent=\"true\"]", enabled) || !(enabled == L"On"))
      return FeederCheck::Off;
    // An enabled sensor whose action is missing or other than Stop counts as Continue.
    const bool stops = c.GetString(L"Action/Enum/Value[@IsCurrent=\"true\"]", action) && action == L"Stop";
    return stops ? FeederCheck::Stop : FeederCheck::Continue;
  };
  chosen.doubleFeed = checkOf(L"DFD");
  chosen.dogEar = checkOf(L"DogEar");
  return chosen;
}

std::string DescribeSettings(const ChosenSettings& chosen) {
  std::string text = chosen.front && chosen.back ? "duplex" : chosen.front ? "simplex" : "back side only";
  text += ", ";
  text += chosen.mode ? ModeName(*chosen.mode) : "unknown mode";
  if (chosen.dpi) text += ", " + std::to_string(chosen.dpi) + " dpi";
  text += chosen.jpeg ? ", JPEG" : ", raw";
  if (chosen.doubleFeed != FeederCheck::Off)
    text += std::string(", double feeds: ") + (chosen.doubleFeed == FeederCheck::Stop ? "stop" : "go on");
  if (chosen.dogEar != FeederCheck::Off)
    text += std::string(", folded corners: ") + (chosen.dogEar == FeederCheck::Stop ? "stop" : "go on");
  return text;
}

// Compares only the options that were given and returns the first mismatch; an empty string means
// all were taken.
std::string CheckSettingsTaken(const ScanOptions& o, const ChosenSettings& taken) {
  if (o.sides) {
    const bool duplex = *o.sides == Sides::Duplex;
    if (!taken.front || taken.back != duplex)
      return std::string("the scanner did not take ") + (duplex ? "--duplex" : "--simplex");
  }
  // An unset mode differs from one that was asked for, so an unknown stream type counts as not
  // taken.
  if (o.mode && taken.mode != o.mode) return std::string("the scanner did not take --mode ") + ModeName(*o.mode);
  if (o.dpi && taken.dpi != *o.dpi) return "the scanner did not take --dpi " + std::to_string(*o.dpi);
  // Tested one way only: JPEG left on without --jpeg is accepted, as SetJpeg leaves it on where
  // "Off" is not offered.
  if (o.jpeg && !taken.jpeg) return "the scanner did not take --jpeg";
  if (o.doubleFeed && taken.doubleFeed != *o.doubleFeed)
    return std::string("the scanner did not take --double-feed ") + FeederCheckName(*o.doubleFeed);
  if (o.dogEar && taken.dogEar != *o.dogEar)
    return std::string("the scanner did not take --dog-ear ") + FeederCheckName(*o.dogEar);
  return {};
}

}  // namespace fvscan
