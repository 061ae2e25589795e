#include "pal/devices/setup_inf.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pal/base/handles.h"
#include "pal/base/utf.h"
#include "pal/paths/mapping.h"

namespace pal::devices {
namespace {

struct InfLine {
  std::wstring key;  // empty for a line without a key
  std::vector<std::wstring> fields;
};

struct InfSection {
  std::wstring name;
  std::vector<InfLine> lines;
};

class InfFile final : public KernelObject {
 public:
  std::vector<InfSection> sections;

  const InfSection* find(std::wstring_view name) const {
    for (const auto& s : sections)
      if (pal::iequals(s.name, name)) return &s;
    return nullptr;
  }
};

std::wstring trim(std::wstring_view text) {
  std::size_t a = 0, b = text.size();
  while (a < b && (text[a] == L' ' || text[a] == L'\t' || text[a] == L'\r')) ++a;
  while (b > a && (text[b - 1] == L' ' || text[b - 1] == L'\t' || text[b - 1] == L'\r')) --b;
  return std::wstring(text.substr(a, b - a));
}

// Splits a line's text (comment removed) into key and fields; quotes keep
// their text, "" in quotes is one quote.
InfLine split_line(std::wstring_view text) {
  InfLine line;
  std::vector<std::wstring> parts;
  std::wstring field;
  bool quoted = false, any_quote = false, have_key = false;
  std::size_t quote_end = 0;  // the field's length where its last quote closed
  auto finish = [&] {
    if (any_quote) {
      // Blanks after the closing quote are not part of the field.
      std::size_t end = field.size();
      while (end > quote_end && (field[end - 1] == L' ' || field[end - 1] == L'\t' || field[end - 1] == L'\r')) --end;
      field.resize(end);
    }
    parts.push_back(any_quote ? field : trim(field));
    field.clear();
    any_quote = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (quoted) {
      if (c == L'"') {
        if (i + 1 < text.size() && text[i + 1] == L'"') {
          field += L'"';
          ++i;
        } else {
          quoted = false;
          quote_end = field.size();
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c == L'"') {
      // Blanks before an opening quote are not part of the field.
      if (!any_quote) field = trim(field);
      quoted = any_quote = true;
    } else if (c == L';') {
      break;
    } else if (c == L'=' && !have_key && parts.empty()) {
      line.key = trim(field);
      field.clear();
      any_quote = false;
      have_key = true;
    } else if (c == L',') {
      finish();
    } else {
      field += c;
    }
  }
  finish();
  line.fields = std::move(parts);
  return line;
}

std::wstring substitute(const std::wstring& text, const InfFile& inf) {
  std::wstring out;
  const InfSection* strings = inf.find(L"Strings");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%') {
      out += text[i];
      continue;
    }
    const std::size_t end = text.find(L'%', i + 1);
    if (end == std::wstring::npos) {
      out += text.substr(i);
      break;
    }
    const std::wstring name = text.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out += L'%';
    } else {
      const InfLine* found = nullptr;
      if (strings)
        for (const auto& l : strings->lines)
          if (!found && pal::iequals(l.key, name)) found = &l;
      if (found && !found->fields.empty()) {
        out += found->fields[0];
      } else {
        out += text.substr(i, end - i + 1);
      }
    }
    i = end;
  }
  return out;
}

std::shared_ptr<InfFile> parse(const std::wstring& text) {
  auto inf = std::make_shared<InfFile>();
  std::wstring pending;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find(L'\n', pos);
    if (end == std::wstring::npos) end = text.size();
    std::wstring raw = text.substr(pos, end - pos);
    pos = end + 1;
    if (!raw.empty() && raw.back() == L'\r') raw.pop_back();
    std::wstring trimmed = trim(raw);
    if (!trimmed.empty() && trimmed.back() == L'\\') {
      trimmed.pop_back();
      pending += trimmed;
      continue;
    }
    std::wstring whole = pending + trimmed;
    pending.clear();
    if (whole.empty() || whole[0] == L';') continue;
    if (whole[0] == L'[') {
      const std::size_t close = whole.find(L']');
      if (close == std::wstring::npos) continue;
      inf->sections.push_back({whole.substr(1, close - 1), {}});
      continue;
    }
    if (inf->sections.empty()) continue;
    InfLine line = split_line(whole);
    if (line.key.empty() && line.fields.size() == 1 && line.fields[0].empty()) continue;
    inf->sections.back().lines.push_back(std::move(line));
  }
  // Strings are substituted once [Strings] is known, in every other section.
  for (auto& section : inf->sections) {
    if (pal::iequals(section.name, L"Strings")) continue;
    for (auto& line : section.lines) {
      line.key = substitute(line.key, *inf);
      for (auto& f : line.fields) f = substitute(f, *inf);
    }
  }
  return inf;
}

std::wstring decode(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    return pal::from_utf16le_bytes(bytes.data() + 2, bytes.size() - 2);
  std::string_view text = bytes;
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return pal::from_utf8(text);
}

BOOL copy_out(const std::wstring& text, PWSTR buffer, DWORD size, PDWORD required) {
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (required) *required = needed;
  if (!buffer) return TRUE;
  if (size < needed) return pal::fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, text.c_str(), needed * sizeof(WCHAR));
  return TRUE;
}

const InfLine* line_of(const INFCONTEXT* context, std::shared_ptr<InfFile>& inf) {
  if (!context) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  inf = lookup_handle_as<InfFile>(context->Inf);
  if (!inf) return nullptr;
  if (context->Section >= inf->sections.size() || context->Line >= inf->sections[context->Section].lines.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return &inf->sections[context->Section].lines[context->Line];
}

std::wstring joined(const InfLine& line) {
  std::wstring out;
  for (std::size_t i = 0; i < line.fields.size(); ++i) out += (i ? L"," : L"") + line.fields[i];
  return out;
}

}  // namespace
}  // namespace pal::devices

using pal::devices::InfFile;

HINF SetupOpenInfFileW(PCWSTR FileName, PCWSTR, DWORD InfStyle, PUINT ErrorLine) {
  if (ErrorLine) *ErrorLine = 0;
  if (!FileName || !*FileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::ifstream in(pal::to_native_path(FileName), std::ios::binary);
  if (!in) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  auto inf = pal::devices::parse(pal::devices::decode(bytes));
  bool win4 = false;
  if (const auto* version = inf->find(L"Version"))
    for (const auto& line : version->lines)
      if (pal::iequals(line.key, L"Signature") && !line.fields.empty())
        win4 = pal::iequals(line.fields[0], L"$Windows NT$") || pal::iequals(line.fields[0], L"$Chicago$");
  if (!win4 || !(InfStyle & INF_STYLE_WIN4)) {
    SetLastError(static_cast<DWORD>(ERROR_WRONG_INF_STYLE));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = pal::insert_handle(std::move(inf));
  return handle ? handle : INVALID_HANDLE_VALUE;
}

void SetupCloseInfFile(HINF InfHandle) {
  if (pal::lookup_handle_as<InfFile>(InfHandle)) pal::remove_handle(InfHandle);
}

BOOL SetupFindFirstLineW(HINF InfHandle, PCWSTR Section, PCWSTR Key, PINFCONTEXT Context) {
  auto inf = pal::lookup_handle_as<InfFile>(InfHandle);
  if (!inf) return FALSE;
  if (!Section || !Context) return pal::fail(ERROR_INVALID_PARAMETER);
  for (UINT s = 0; s < inf->sections.size(); ++s) {
    if (!pal::iequals(inf->sections[s].name, Section)) continue;
    const auto& lines = inf->sections[s].lines;
    for (UINT l = 0; l < lines.size(); ++l) {
      if (Key && !pal::iequals(lines[l].key, Key)) continue;
      *Context = INFCONTEXT{InfHandle, InfHandle, s, l};
      return TRUE;
    }
    return pal::fail(static_cast<DWORD>(ERROR_LINE_NOT_FOUND));
  }
  return pal::fail(static_cast<DWORD>(ERROR_SECTION_NOT_FOUND));
}

BOOL SetupFindNextLine(const INFCONTEXT* ContextIn, PINFCONTEXT ContextOut) {
  std::shared_ptr<InfFile> inf;
  if (!pal::devices::line_of(ContextIn, inf) || !ContextOut) return FALSE;
  if (ContextIn->Line + 1 >= inf->sections[ContextIn->Section].lines.size())
    return pal::fail(static_cast<DWORD>(ERROR_LINE_NOT_FOUND));
  *ContextOut = *ContextIn;
  ++ContextOut->Line;
  return TRUE;
}

BOOL SetupGetLineTextW(const INFCONTEXT* Context, HINF InfHandle, PCWSTR Section, PCWSTR Key, PWSTR ReturnBuffer,
                       DWORD ReturnBufferSize, PDWORD RequiredSize) {
  INFCONTEXT found{};
  if (!Context) {
    if (!SetupFindFirstLineW(InfHandle, Section, Key, &found)) return FALSE;
    Context = &found;
  }
  std::shared_ptr<InfFile> inf;
  const auto* line = pal::devices::line_of(Context, inf);
  if (!line) return FALSE;
  return pal::devices::copy_out(pal::devices::joined(*line), ReturnBuffer, ReturnBufferSize, RequiredSize);
}

BOOL SetupGetStringFieldW(const INFCONTEXT* Context, DWORD FieldIndex, PWSTR ReturnBuffer, DWORD ReturnBufferSize,
                          PDWORD RequiredSize) {
  std::shared_ptr<InfFile> inf;
  const auto* line = pal::devices::line_of(Context, inf);
  if (!line) return FALSE;
  if (FieldIndex == 0) return pal::devices::copy_out(line->key, ReturnBuffer, ReturnBufferSize, RequiredSize);
  if (FieldIndex > line->fields.size()) return pal::fail(ERROR_INVALID_PARAMETER);
  return pal::devices::copy_out(line->fields[FieldIndex - 1], ReturnBuffer, ReturnBufferSize, RequiredSize);
}

DWORD SetupGetFieldCount(const INFCONTEXT* Context) {
  std::shared_ptr<InfFile> inf;
  const auto* line = pal::devices::line_of(Context, inf);
  return line ? static_cast<DWORD>(line->fields.size()) : 0;
}
