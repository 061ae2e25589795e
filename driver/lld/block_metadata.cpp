#include "driver/lld/block_metadata.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/lld/kpx_base_lld.h"
#include "driver/log_sites.h"
#include "driver/settings/settings_xml.h"
#include "foundation/log/func_trace.h"
#include "foundation/xml/xml_store_bstr.h"

namespace {

constexpr DWORD kSheetSeparation = 0x0001;

// Names of the control-sheet codes (low byte: kind, high byte: variant).
struct ControlSheet {
  DWORD code;
  const wchar_t* name;
};
constexpr ControlSheet kControlSheets[] = {
    {0x0001, L"Separation"},      {0x0002, L"Simplex"},         {0x0102, L"Duplex"},
    {0x0003, L"Binary"},          {0x0103, L"Dither"},          {0x0203, L"Error Diffusion"},
    {0x0303, L"Dynamic Threshold"}, {0x0105, L"Gray"},          {0x0205, L"Color"},
    {0x0104, L"User Setting 1"},  {0x0204, L"User Setting 2"},  {0x0304, L"User Setting 3"},
    {0x0404, L"User Setting 4"},  {0x0504, L"User Setting 5"},  {0x0604, L"User Setting 6"},
    {0x0704, L"User Setting 7"},  {0x0804, L"User Setting 8"},  {0x0904, L"User Setting 9"},
};

const wchar_t* ControlSheetName(DWORD code) {
  for (const ControlSheet& sheet : kControlSheets)
    if (sheet.code == code) return sheet.name;
  return L"No";
}

const wchar_t* PatchCodeText(DWORD code) {
  switch (code) {
    case 0x32: return L"2";
    case 0x33: return L"3";
    case 0x34: return L"4";
    case 0x54: return L"T";
    default: return L"";
  }
}

// The ID that follows `marker` in a node path, up to the closing double
// quote; empty when the marker is missing (`found` false) or the ID is.
std::wstring IdAfter(const std::wstring& path, std::wstring_view marker, bool& found) {
  const std::size_t at = path.find(marker);
  found = at != std::wstring::npos;
  if (!found) return std::wstring();
  const std::size_t start = at + marker.size();
  const std::size_t end = path.find(L'"', start);
  if (end == std::wstring::npos) return std::wstring();
  return path.substr(start, end - start);
}

// The last step of a path: the element name the messages give.
const wchar_t* LeafOf(const wchar_t* path) {
  const std::wstring_view view(path);
  const std::size_t slash = view.rfind(L'/');
  return slash == std::wstring_view::npos ? path : path + slash + 1;
}

// The values of a document that change from block to block. A kept image
// text holds slot i as the one character kSlotMark + i (a private-use
// character, which the serialiser writes as it is).
enum Slot : unsigned {
  kSlotPage,
  kSlotImage,
  kSlotLineOffset,
  kSlotNumberOfLines,
  kSlotByteOffset,
  kSlotNumberOfBytes,
  kSlotLength,
  kSlotImageSize,
  kSlotImageFromTheStream,
  kSlotCount
};
constexpr wchar_t kSlotMark = 0xE000;

// What the settings tell of a side's stream, found while building.
struct StreamFacts {
  bool jpeg = false;
  bool adf = false;  // the document source is the feeder ("ADF")
};

// The values of the slots for one block.
struct SlotValues {
  DWORD value[kSlotCount] = {};
};

SlotValues ValuesOf(const BlockMetadataInput& in, const StreamFacts& facts) {
  // Compressed data has no lines; a side without a known line length gets
  // no whole lines either, rather than a division by zero.
  const DWORD blockLines = in.bytesPerLine ? in.dwBytes / in.bytesPerLine : 0;
  const DWORD byteOffset = in.totalBytes - in.dwBytes;
  SlotValues v;
  v.value[kSlotPage] = in.sheet;
  v.value[kSlotImage] = in.imageCount - (in.bEndOfImage ? 1 : 0);
  v.value[kSlotLineOffset] = facts.jpeg ? byteOffset : in.lines - blockLines;
  v.value[kSlotNumberOfLines] = blockLines;
  v.value[kSlotByteOffset] = byteOffset;
  v.value[kSlotNumberOfBytes] = in.dwBytes;
  v.value[kSlotLength] = in.bEndOfImage ? in.lines : 0;
  v.value[kSlotImageSize] = in.bEndOfImage ? in.totalBytes : 0;
  v.value[kSlotImageFromTheStream] = in.sheet - (facts.adf ? in.sheetOffset : 0);
  return v;
}

void AppendNumber(std::wstring& out, DWORD value) {
  wchar_t digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value);
  while (n) out.push_back(digits[--n]);
}

// A block that ends an image and has sheet results to append.
bool HasSheetResults(const BlockMetadataInput& in) {
  return in.bEndOfImage && (in.sheetTypeResult[0] || in.sheetTypeResult[1] || in.patchResult[0] ||
                            in.patchResult[1] || in.dfdErrWait);
}

const wchar_t* SettingsTextOf(const BlockMetadataInput& in) {
  return in.borrowedSettings ? in.borrowedSettings : in.currentSettings.c_str();
}

// One build of one block's document, or of a side image's text with its
// slots marked. The lines go out under the session's family, as the rest of
// the read path's.
class CBlockMetadataBuilder {
  FV_LOG_METHOD_FAMILY(L"KPX Tessaline LLD");

 public:
  // `templateText` is the template when the caller has it loaded already.
  CBlockMetadataBuilder(HMODULE module, DWORD resourceId, const BlockMetadataInput& in,
                        const CComBSTR* templateText = nullptr, bool marks = false)
      : m_module(module), m_resourceId(resourceId), m_in(in), m_template(templateText), m_marks(marks) {}
  virtual ~CBlockMetadataBuilder() = default;

  // The document, or with marks the side image's text; `facts` tells what
  // the settings said of the stream.
  bool Build(std::wstring& out, StreamFacts& facts) {
    if (!BuildDocument(out)) return false;
    facts = m_facts;
    return true;
  }

 private:
  bool Fail(const wchar_t* format, const wchar_t* detail = L"") {
    LLD_ERROR(format, detail);
    return false;
  }

  // Moves the settings store's context; the path is named on failure.
  bool Seek(const std::wstring& xpath) {
    if (m_settings.SetContext(xpath.c_str())) return true;
    return Fail(L"GenerateMetaData failed because SetContext(%s) failed", xpath.c_str());
  }

  // Element texts of the metadata store, relative to its root element.
  bool WriteNumber(const wchar_t* path, DWORD value) {
    if (m_meta.SetString(path, std::to_wstring(value).c_str())) return true;
    return Fail(L"GenerateMetaData failed because SetInt(%s) failed", LeafOf(path));
  }
  bool WriteText(const wchar_t* path, const std::wstring& value) {
    if (m_meta.SetString(path, value.c_str())) return true;
    return Fail(L"GenerateMetaData failed because SetString(%s) failed", LeafOf(path));
  }

  // A current value of the stream's Format (the settings store's context).
  bool ReadFormat(const wchar_t* xpath, CComBSTR& value) {
    if (m_settings.GetString(xpath, value)) return true;
    return Fail(L"GenerateMetaData failed because GetString(%s) failed", xpath);
  }
  bool CopyFormat(const wchar_t* xpath, const wchar_t* target) {
    CComBSTR value;
    return ReadFormat(xpath, value) && WriteText(target, std::wstring(value.view()));
  }

  // A child of the root element, appended after the last one.
  bool Append(const wchar_t* name, const std::wstring& text, const wchar_t* failure) {
    if (!m_meta.SetContext(L"/Result") || !m_meta.CreateNode(name) || (!text.empty() && !m_meta.SetString(text.c_str())))
      return Fail(failure);
    return true;
  }

  // A value that changes per block: its number, or its slot's mark.
  bool WriteSlot(const wchar_t* path, Slot slot, const SlotValues& values) {
    if (!m_marks) return WriteNumber(path, values.value[slot]);
    const wchar_t mark[2] = {static_cast<wchar_t>(kSlotMark + slot), 0};
    if (m_meta.SetString(path, mark)) return true;
    return Fail(L"GenerateMetaData failed because SetInt(%s) failed", LeafOf(path));
  }

  bool BuildDocument(std::wstring& out) {
    const BlockMetadataInput& in = m_in;
    const WindowDescriptor& window = in.window;
    const int side = in.bBack ? 1 : 0;
    // Window values are in 1/1200 inch; the products wrap in 32 bits.
    const DWORD estimateLength = static_cast<DWORD>(window.wYRes) * window.dwLength / 1200;
    const DWORD estimateImageSize = in.bytesPerLine * estimateLength;
    const DWORD top = static_cast<DWORD>(window.wYRes) * window.dwUpperLeftY / 1200;
    const DWORD left = static_cast<DWORD>(window.wXRes) * window.dwUpperLeftX / 1200;

    CComBSTR strMetaData;
    if (!m_template) {
      if (!CKPXBaseLLD::GetXMLfromResources(m_module, m_resourceId, strMetaData))
        return Fail(L"GenerateMetaData failed because GetXMLfromResources() failed");
      m_template = std::addressof(strMetaData);
    }
    if (!m_meta.ParseXML(*m_template)) return Fail(L"GenerateMetaData failed because ParseXML(strMetaData) failed");
    if (!m_meta.SetContext(L"/Result")) return Fail(L"GenerateMetaData failed because SetContext(%s) failed", L"/Result");

    const wchar_t* settingsText = SettingsTextOf(in);
    if (!*settingsText) return Fail(L"GenerateMetaData failed because GetCurrent() failed");
    if (!m_settings.ParseXML(settingsText))
      return Fail(L"GenerateMetaData failed because ParseXML(strCurrenSet) failed");
    if (!m_settings.SeekRootNode()) return Fail(L"GenerateMetaData failed because SeekRootNode() failed");

    // The stream of the block's side: document source, its set image source
    // of the side, its stream of the window's kind. The source ID enters the
    // path as a literal, so no ID can change what is selected.
    if (!Seek(L"//Item[@Name=\"DocumentSource\"][@ID=" + XPathLiteral(in.documentSourceId) + L"]")) return false;
    const std::wstring sourcePath(GetNodePath(m_settings).view());
    if (!Seek(std::wstring(L".//Item[@Name=\"ImageSource\"][@Type=\"") + (in.bBack ? L"Back" : L"Front") +
              L"\"][@IsSet=\"true\"]"))
      return false;
    const wchar_t* streamType = window.byImgComposition == 5   ? L"='Color']"
                                : window.byImgComposition == 2 ? L"='Gray']"
                                                               : L"='Mono']";
    if (!Seek(std::wstring(L".//Item[@Name=\"Stream\"][@Type") + streamType)) return false;
    const std::wstring streamPath(GetNodePath(m_settings).view());

    // The format comes from the front image source's stream of that kind
    // when there is one: the scanner was given the front window for both.
    const std::wstring frontStream = sourcePath + L"/.//Item[@Name=\"ImageSource\"][@Type=\"Front\"]" +
                                     L"/.//Item[@Name=\"Stream\"][@Type" + streamType;
    if (!m_settings.SetContext(frontStream.c_str()) && !Seek(streamPath)) return false;
    if (!m_settings.SetContext(L"Format")) return Fail(L"GenerateMetaData failed because SetContext(Format) failed");
    CComBSTR transfer;
    const bool jpeg = m_settings.GetString(L"JPEGTransfer/Enum/Value[@IsCurrent=\"true\"]", transfer) &&
                      transfer == L"On";

    m_facts.jpeg = jpeg;
    // The feeder's ID is known only below; the slot does not need it.
    SlotValues values = ValuesOf(in, m_facts);
    if (!WriteNumber(L"EstimateLength", estimateLength) || !WriteNumber(L"EstimateImageSize", estimateImageSize) ||
        !WriteSlot(L"Address/Page", kSlotPage, values) || !WriteSlot(L"Address/Image", kSlotImage, values) ||
        !WriteText(L"Address/Side", in.bBack ? L"Back" : L"Front") ||
        !WriteSlot(L"Address/LineOffset", kSlotLineOffset, values) ||
        !WriteSlot(L"Address/NumberOfLines", kSlotNumberOfLines, values) ||
        !WriteSlot(L"Address/ByteOffset", kSlotByteOffset, values) ||
        !WriteSlot(L"Address/NumberOfBytes", kSlotNumberOfBytes, values) ||
        !WriteText(L"Address/ScanMode", in.sourceMode.bySideMode == kSideModeDuplex ? L"Duplex" : L"Simplex") ||
        !WriteNumber(L"Format/BytesPerLine", in.bytesPerLine) ||
        !WriteSlot(L"ImageDimensions/Length", kSlotLength, values) ||
        !WriteSlot(L"ImageSize", kSlotImageSize, values) ||
        !WriteNumber(L"Resolutions/X", window.wXRes) || !WriteNumber(L"Resolutions/Y", window.wYRes))
      return false;

    // The three IDs of the side's stream, out of its node path.
    struct Marker {
      std::wstring_view text;
      const wchar_t* missing;
      const wchar_t* empty;
      const wchar_t* target;
    };
    static constexpr Marker kMarkers[] = {
        {L"DocumentSources/List/Item[@ID=\"", L"GenerateMetaData failed because strTemp.find(DocumentSources) failed",
         L"GenerateMetaData failed because strTemp.find(DocumentSources ID) failed", L"Address/DocumentSource"},
        {L"ImageSources/List/Item[@ID=\"", L"GenerateMetaData failed because strTemp.find(ImageSources) failed",
         L"GenerateMetaData failed because strTemp.find(ImageSources ID) failed", L"Address/ImageSource"},
        {L"Streams/List/Item[@ID=\"", L"GenerateMetaData failed because strTemp.find(Streams) failed",
         L"GenerateMetaData failed because strTemp.find(Streams ID) failed", L"Address/Stream"},
    };
    std::wstring ids[3];
    for (int i = 0; i < 3; ++i) {
      bool found = false;
      ids[i] = IdAfter(streamPath, kMarkers[i].text, found);
      if (!found) return Fail(kMarkers[i].missing);
      if (ids[i].empty()) return Fail(kMarkers[i].empty);
    }
    for (int i = 0; i < 3; ++i)
      if (!WriteText(kMarkers[i].target, ids[i])) return false;
    m_facts.adf = ids[0] == L"ADF";
    values = ValuesOf(in, m_facts);
    if (!WriteSlot(L"Address/ImageFromTheStream", kSlotImageFromTheStream, values)) return false;

    if (!WriteText(L"Format/Compression", jpeg ? L"JPG" : L"None")) return false;
    CComBSTR pixels;
    bool havePixels = false;
    if (jpeg) {
      havePixels = m_settings.GetString(L"PixelsJPG/Enum/Value[@IsCurrent=\"true\"]", pixels);
      if (!havePixels) LLD_WARN(L"GenerateMetaData: the stream has no PixelsJPG, its Pixels value is used");
    }
    if (!havePixels && !ReadFormat(L"Pixels/Enum/Value[@IsCurrent=\"true\"]", pixels)) return false;
    if (!WriteText(L"Format/Pixels", std::wstring(pixels.view()))) return false;
    if (pixels != L"SingleChannel" && !CopyFormat(L"Interleaves/Enum/Value[@IsCurrent=\"true\"]", L"Format/Interleave"))
      return false;
    const wchar_t* alignmentPath = L"Alignments/Range/Value";
    const int alignment = m_settings.GetInt(alignmentPath, 0);
    if (alignment < 1) return Fail(L"GenerateMetaData failed because GetInt(%s) failed", alignmentPath);
    if (!WriteNumber(L"Format/Alignment", static_cast<DWORD>(alignment)) ||
        !CopyFormat(L"LineOrders/Enum/Value[@IsCurrent=\"true\"]", L"Format/LineOrder") ||
        !CopyFormat(L"PixelOrders/Enum/Value[@IsCurrent=\"true\"]", L"Format/PixelOrder") ||
        !CopyFormat(L"PixelGenders/Enum/Value[@IsCurrent=\"true\"]", L"Format/PixelGender") ||
        !CopyFormat(L"BitOrders/Enum/Value[@IsCurrent=\"true\"]", L"Format/BitOrder") ||
        !WriteNumber(L"Format/BitsPerPixel", window.byBitsPerPixel) ||
        !WriteNumber(L"ImageDimensions/Width", in.pixelsPerLine) || !WriteNumber(L"ImageDimensions/Left", left) ||
        !WriteNumber(L"ImageDimensions/Top", top))
      return false;

    if (in.bEndOfImage && !m_marks && !AppendSheetResults(side)) return false;

    if (jpeg)
      for (const wchar_t* path : {L"/Result/Address/NumberOfLines", L"/Result/Format/BytesPerLine"})
        if (m_meta.SetContext(path) && !m_meta.RemoveCurrentNode())
          return Fail(L"GenerateMetaData failed because RemoveCurrentNode(%s) failed", LeafOf(path));

    if (!in.gammaIdentity &&
        (!m_meta.SetContext(L"/Result/GammaApplied") || !m_meta.SetString(L"1")))
      return Fail(L"GenerateMetaData failed because SetContext GammaApplied failed  ");

    CComBSTR xml;
    if (!m_meta.GetXML(xml)) return Fail(L"GenerateMetaData failed because GetXML() failed");
    out.assign(xml.view());
    return true;
  }

  // The sheet-detection elements of a block that ends an image.
  bool AppendSheetResults(int side) {
    const BlockMetadataInput& in = m_in;
    const DWORD front = in.sheetTypeResult[0];
    const DWORD back = in.sheetTypeResult[1];
    if (front || back) {
      std::wstring name = ControlSheetName(front ? front : back);
      if (!in.sheetTypeResult[side]) name += side ? L"_Back" : L"_Front";
      if (!Append(L"ControlSheet", name, L"GenerateMetaData failed because CreateNode ControlSheet failed  "))
        return false;
    }
    if (const DWORD patch = in.patchResult[side])
      if (!Append(L"PatchCode", PatchCodeText(patch), L"GenerateMetaData failed because CreateNode PatchCode failed  "))
        return false;
    if (in.dfdErrWait) {
      if (!Append(L"ErrorCode", std::to_wstring(in.dfdErrWait),
                  L"GenerateMetaData failed because CreateNode ErrorCode failed  ") ||
          !Append(L"Description", in.errorDescription,
                  L"GenerateMetaData failed because CreateNode Description failed  "))
        return false;
    }
    const SourceScanMode& mode = in.sourceMode;
    const bool separation = front == kSheetSeparation || back == kSheetSeparation;
    const bool control = front > kSheetSeparation || back > kSheetSeparation;
    const bool patch = in.patchResult[0] || in.patchResult[1];
    const bool dropped[] = {(separation && mode.bExcludeSeparationSheet) || (control && mode.bExcludeControlSheet),
                            patch && mode.bExcludePatchSheet};
    for (const bool drop : dropped)
      if (drop && !Append(L"PageWasBlank", L"", L"GenerateMetaData failed because CreateNode PageWasBlank failed  "))
        return false;
    return true;
  }

  HMODULE m_module;
  DWORD m_resourceId;
  const BlockMetadataInput& m_in;
  const CComBSTR* m_template;
  bool m_marks;
  StreamFacts m_facts;
  MSXML6StoreBSTR m_meta;
  MSXML6StoreBSTR m_settings;
};

// A side image's text cut at its slots, and what it was built from.
struct KeptImage {
  // The inputs of everything but the slots.
  HMODULE module = nullptr;
  DWORD resourceId = 0;
  unsigned long long settingsGeneration = 0;
  std::wstring settingsText;  // kept only when there is no generation to compare
  std::wstring documentSourceId;
  bool back = false;
  DWORD bytesPerLine = 0, pixelsPerLine = 0;
  WORD xRes = 0, yRes = 0;
  DWORD upperLeftX = 0, upperLeftY = 0, length = 0;
  BYTE composition = 0, bitsPerPixel = 0, sideMode = 0;
  bool gammaIdentity = true;

  StreamFacts facts;
  bool usable = false;                // false: the text could not be cut, blocks are built in full
  std::vector<std::wstring> pieces;  // the text around the slots: one more than `slots`
  std::vector<Slot> slots;           // in document order

  bool Fits(HMODULE m, DWORD id, const BlockMetadataInput& in) const {
    const WindowDescriptor& w = in.window;
    if (module != m || resourceId != id || back != in.bBack || bytesPerLine != in.bytesPerLine ||
        pixelsPerLine != in.pixelsPerLine || xRes != w.wXRes || yRes != w.wYRes || upperLeftX != w.dwUpperLeftX ||
        upperLeftY != w.dwUpperLeftY || length != w.dwLength || composition != w.byImgComposition ||
        bitsPerPixel != w.byBitsPerPixel || sideMode != in.sourceMode.bySideMode ||
        gammaIdentity != in.gammaIdentity || documentSourceId != in.documentSourceId)
      return false;
    if (in.settingsGeneration) return settingsGeneration == in.settingsGeneration;
    return settingsGeneration == 0 && settingsText == SettingsTextOf(in);
  }

  void Take(HMODULE m, DWORD id, const BlockMetadataInput& in) {
    const WindowDescriptor& w = in.window;
    module = m;
    resourceId = id;
    settingsGeneration = in.settingsGeneration;
    if (settingsGeneration)
      settingsText.clear();
    else
      settingsText = SettingsTextOf(in);
    documentSourceId = in.documentSourceId;
    back = in.bBack;
    bytesPerLine = in.bytesPerLine;
    pixelsPerLine = in.pixelsPerLine;
    xRes = w.wXRes;
    yRes = w.wYRes;
    upperLeftX = w.dwUpperLeftX;
    upperLeftY = w.dwUpperLeftY;
    length = w.dwLength;
    composition = w.byImgComposition;
    bitsPerPixel = w.byBitsPerPixel;
    sideMode = in.sourceMode.bySideMode;
    gammaIdentity = in.gammaIdentity;
  }

  // Cuts the marked text at its slots; false when a mark is missing twice
  // or a character of the marks' range is part of the settings' text.
  bool Cut(const std::wstring& text) {
    pieces.clear();
    slots.clear();
    bool seen[kSlotCount] = {};
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const wchar_t c = text[i];
      if (c < kSlotMark || c >= kSlotMark + static_cast<wchar_t>(kSlotCount)) continue;
      const auto slot = static_cast<Slot>(c - kSlotMark);
      if (seen[slot]) return false;
      seen[slot] = true;
      pieces.push_back(text.substr(from, i - from));
      slots.push_back(slot);
      from = i + 1;
    }
    pieces.push_back(text.substr(from));
    return true;
  }

  void Fill(const BlockMetadataInput& in, std::wstring& out) const {
    const SlotValues values = ValuesOf(in, facts);
    std::size_t size = 0;
    for (const std::wstring& piece : pieces) size += piece.size();
    out.clear();
    out.reserve(size + 10 * slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
      out += pieces[i];
      AppendNumber(out, values.value[slots[i]]);
    }
    out += pieces.back();
  }
};

// A session reads the sides of a sheet in turns and each side from one of
// two windows: a few kept images cover a job.
constexpr std::size_t kKeptImages = 4;

}  // namespace

struct BlockMetadataWriter::State {
  HMODULE templateModule = nullptr;
  DWORD templateId = 0;
  CComBSTR templateText;  // the template of (templateModule, templateId) once loaded
  KeptImage kept[kKeptImages];
  std::size_t next = 0;  // the kept image replaced next
};

BlockMetadataWriter::BlockMetadataWriter() : m_state(std::make_unique<State>()) {}
BlockMetadataWriter::~BlockMetadataWriter() = default;

namespace {

// The trace of one document, around the build.
class CBlockMetadataTrace {
  FV_LOG_METHOD_FAMILY(L"KPX Tessaline LLD");

 public:
  virtual ~CBlockMetadataTrace() = default;

  template <typename BuildFn>
  bool Run(const BlockMetadataInput& in, std::wstring& out, BuildFn build) {
    bool result = false;
    FV_FUNC_TRACE(trace, L"GenerateMetaData");
    if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
      trace->TraceParamsBool(&result, L"dwBytes = %d, bEndOfImage = %d, pstrMetaData = 0x%X", in.dwBytes,
                             in.bEndOfImage ? 1 : 0, LogPtr(&out));
    std::wstring text;
    if (!build(text)) return result;
    if (trace && (_getDataFlag() & LogEntryInfo) && GetLogObject())
      trace->LogParams(L"*pstrMetaData = \r\n%s", text.c_str());
    out = std::move(text);
    result = true;
    return result;
  }
};

}  // namespace

bool BlockMetadataWriter::Generate(HMODULE module, DWORD templateResourceId, const BlockMetadataInput& in,
                                   std::wstring& out) {
  State& st = *m_state;
  return CBlockMetadataTrace().Run(in, out, [&](std::wstring& text) {
    // The template is looked up once per module and number.
    if (!st.templateText || st.templateModule != module || st.templateId != templateResourceId) {
      st.templateText.Empty();
      CComBSTR loaded;
      if (CKPXBaseLLD::GetXMLfromResources(module, templateResourceId, loaded)) {
        st.templateText = std::move(loaded);
        st.templateModule = module;
        st.templateId = templateResourceId;
      }
    }
    const CComBSTR* templateText = st.templateText ? std::addressof(st.templateText) : nullptr;
    StreamFacts facts;
    if (HasSheetResults(in)) return CBlockMetadataBuilder(module, templateResourceId, in, templateText).Build(text, facts);

    KeptImage* image = nullptr;
    for (KeptImage& k : st.kept)
      if (k.Fits(module, templateResourceId, in)) image = &k;
    if (!image) {
      std::wstring marked;
      if (!CBlockMetadataBuilder(module, templateResourceId, in, templateText, true).Build(marked, facts))
        return false;
      image = &st.kept[st.next];
      st.next = (st.next + 1) % kKeptImages;
      image->Take(module, templateResourceId, in);
      image->facts = facts;
      image->usable = image->Cut(marked);
    }
    if (!image->usable) return CBlockMetadataBuilder(module, templateResourceId, in, templateText).Build(text, facts);
    image->Fill(in, text);
    return true;
  });
}

bool GenerateBlockMetadata(HMODULE module, DWORD templateResourceId, const BlockMetadataInput& in, std::wstring& out) {
  return CBlockMetadataTrace().Run(in, out, [&](std::wstring& text) {
    StreamFacts facts;
    return CBlockMetadataBuilder(module, templateResourceId, in).Build(text, facts);
  });
}
