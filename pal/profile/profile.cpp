/*
 * Reads and writes INI files as lists of lines. A call that needs the file maps its name to a
 * native path and loads it whole; nothing is kept between calls. Reading builds an Answer in wide
 * text, and copy_out puts it into the caller's buffer in wide or UTF-8 units and sets the last
 * error. Writing checks its arguments, takes the file's ProfileLock, and only then loads, edits
 * and replaces the file. Section positions are line indexes, so adding or removing lines makes
 * them stale.
 */
#include "pal/profile/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cwctype>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "pal/base/root.h"
#include "pal/base/utf.h"
#include "pal/paths/files.h"
#include "pal/paths/folders.h"
#include "pal/paths/mapping.h"

namespace {

// ---------------------------------------------------------------------------
// The file as lines.

enum class Encoding { kUtf8, kUtf8Bom, kUtf16 };

// One line in two forms: the rules are applied to text, while raw goes back to disk as long as
// dirty is false. Code that changes text must set dirty, or serialize writes the old bytes of a
// UTF-8 file.
struct Line {
  std::wstring text;  // without the line end
  std::string raw;    // the original bytes without the line end (UTF-8 files)
  std::string eol;    // "\r\n", "\n", or "" for a last line without one
  bool dirty = false;  // written from text instead of raw
};

struct Document {
  Encoding encoding = Encoding::kUtf8;
  std::string eol = "\r\n";
  std::vector<Line> lines;
};

enum class Kind { kBlank, kComment, kSection, kEntry, kText };

struct Parsed {
  Kind kind = Kind::kBlank;
  std::wstring name;   // section name, key, or the whole text of a kText line
  std::wstring value;  // value of a kEntry line, blanks dropped
};

// A carriage return counts as a blank because splitting takes off just one: "K=V\r\r\n" leaves the
// text "K=V\r", and the value must still read as "V".
bool is_blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r'; }

std::wstring trim(std::wstring_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return std::wstring(text.substr(begin, end - begin));
}

// The order of the tests decides mixed lines: ";a=b" is a comment and "[a=b]" a section, since the
// "=" is looked for last. An entry is cut at its first "=", so "a=b=c" has the key "a" and the
// value "b=c".
Parsed classify(const std::wstring& line) {
  Parsed parsed;
  std::wstring text = trim(line);
  if (text.empty()) return parsed;
  if (text[0] == L';') {
    parsed.kind = Kind::kComment;
  } else if (text[0] == L'[') {
    parsed.kind = Kind::kSection;
    // Text after the first "]" is ignored, and without one the name runs to the end of the line,
    // so "[S]x" and "[S" both name S.
    std::size_t close = text.find(L']');
    parsed.name = trim(std::wstring_view(text).substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
  } else if (std::size_t equals = text.find(L'='); equals != std::wstring::npos) {
    parsed.kind = Kind::kEntry;
    parsed.name = trim(std::wstring_view(text).substr(0, equals));
    parsed.value = trim(std::wstring_view(text).substr(equals + 1));
  } else {
    parsed.kind = Kind::kText;
    parsed.name = text;
  }
  return parsed;
}

struct Section {
  std::wstring name;
  std::size_t header;  // line index of "[name]"
  std::size_t end;     // one past its last line
};

// Each section reaches to the next header or the end of the file: with 5 lines and headers at 0
// and 3 the ranges are 0 to 3 and 3 to 5, ends excluded. Lines before the first header belong to
// no section, so no lookup finds them.
std::vector<Section> sections_of(const Document& doc) {
  std::vector<Section> sections;
  for (std::size_t i = 0; i < doc.lines.size(); ++i) {
    Parsed parsed = classify(doc.lines[i].text);
    if (parsed.kind != Kind::kSection) continue;
    if (!sections.empty()) sections.back().end = i;
    sections.push_back({parsed.name, i, doc.lines.size()});
  }
  return sections;
}

std::optional<Section> first_section(const Document& doc, std::wstring_view name) {
  for (const Section& section : sections_of(doc))
    if (pal::iequals(section.name, name)) return section;
  return std::nullopt;
}

// A line without "=" counts as a key with an empty value, so it can be found, listed, replaced and
// deleted by its text.
bool is_key_line(const Parsed& parsed) { return parsed.kind == Kind::kEntry || parsed.kind == Kind::kText; }

void split_lines(std::string_view bytes, Document& doc) {
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t newline = bytes.find('\n', start);
    std::size_t end = newline == std::string_view::npos ? bytes.size() : newline;
    Line line;
    std::size_t content_end = end;
    if (newline != std::string_view::npos) {
      if (content_end > start && bytes[content_end - 1] == '\r') --content_end;
      line.eol = std::string(bytes.substr(content_end, newline + 1 - content_end));
    }
    line.raw = std::string(bytes.substr(start, content_end - start));
    line.text = pal::from_utf8(line.raw);
    doc.lines.push_back(std::move(line));
    start = end + 1;
  }
}

void split_lines(std::wstring_view text, Document& doc) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t newline = text.find(L'\n', start);
    std::size_t end = newline == std::wstring_view::npos ? text.size() : newline;
    Line line;
    std::size_t content_end = end;
    if (newline != std::wstring_view::npos) {
      if (content_end > start && text[content_end - 1] == L'\r') --content_end;
      line.eol = content_end < end ? "\r\n" : "\n";
    }
    line.text = std::wstring(text.substr(start, content_end - start));
    line.dirty = true;
    doc.lines.push_back(std::move(line));
    start = end + 1;
  }
}

enum class Load { kOk, kMissing, kFailed };

// Reads a profile file. kMissing when it does not exist (the last error tells
// whether its folder does), kFailed with the last error set otherwise.
Load load(const std::string& native, Document& doc) {
  int fd = open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(pal::path_error_from_errno(errno, native));
    return errno == ENOENT || errno == ENOTDIR ? Load::kMissing : Load::kFailed;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return Load::kFailed;
  }
  std::string bytes;
  char chunk[8192];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // errno is translated before close, which may change it.
      SetLastError(pal::win32_error_from_errno(errno));
      close(fd);
      return Load::kFailed;
    }
    if (got == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    doc.encoding = Encoding::kUtf16;
    split_lines(pal::from_utf16le_bytes(bytes.data(), bytes.size()), doc);
  } else {
    std::string_view view(bytes);
    if (view.substr(0, 3) == "\xEF\xBB\xBF") {
      doc.encoding = Encoding::kUtf8Bom;
      view.remove_prefix(3);
    }
    split_lines(view, doc);
  }
  for (const Line& line : doc.lines) {
    if (!line.eol.empty()) {
      doc.eol = line.eol;
      break;
    }
  }
  return Load::kOk;
}

// Puts the lines back together in the encoding they were loaded with. A UTF-8 line that is not
// dirty goes out from raw, so even bytes that would not survive a conversion to wide text and back
// are kept.
std::string serialize(const Document& doc) {
  if (doc.encoding == Encoding::kUtf16) {
    std::wstring text;
    for (const Line& line : doc.lines) text += line.text + pal::from_utf8(line.eol);
    std::u16string units = pal::to_utf16(text);
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : units) {
      bytes += static_cast<char>(unit & 0xFF);
      bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
  }
  std::string bytes = doc.encoding == Encoding::kUtf8Bom ? "\xEF\xBB\xBF" : "";
  for (const Line& line : doc.lines) bytes += (line.dirty ? pal::to_utf8(line.text) : line.raw) + line.eol;
  return bytes;
}

// ---------------------------------------------------------------------------
// Where the file lies, and its lock.

std::string profile_native_path(LPCWSTR file_name) {
  std::wstring name = file_name ? file_name : L"win.ini";
  if (name.find_first_of(L"\\/:") == std::wstring::npos) {
    wchar_t windows[MAX_PATH];
    UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    // GetWindowsDirectoryW gives 0 on failure and the size it needs when the buffer is too small,
    // so a length of MAX_PATH or more means that the buffer holds no usable path.
    std::wstring folder = length > 0 && length < MAX_PATH ? std::wstring(windows, length) : L"C:\\Windows";
    name = folder + L"\\" + name;
  }
  return pal::to_native_path(name);
}

// An exclusive lock that belongs to one profile file: a lock file in the
// runtime folder named after the file's path (without regard to case, so two
// spellings of one name share it). Released when the object goes, or when the
// process ends.
class ProfileLock {
 public:
  // Closing the descriptor gives up the flock. The lock file stays, since removing it could leave
  // two writers holding locks on different files of the same name.
  ~ProfileLock() {
    if (fd_ >= 0) close(fd_);
  }

  // Returns an error code and leaves the last error to the caller. Call it once per object, as a
  // second call would overwrite fd_ without closing it. Each object opens the file itself, so
  // flock also keeps two threads of one process apart.
  DWORD acquire(const std::string& native) {
    std::string run = pal::runtime_dir();
    if (run.empty()) return ERROR_ACCESS_DENIED;
    std::string folder = run + "/locks";
    if (!pal::make_dirs(folder, 0700)) return pal::win32_error_from_errno(errno);
    std::string key = pal::to_utf8(pal::fold_case(pal::from_utf8(native)));
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
    char name[48];
    std::snprintf(name, sizeof name, "/profile-%016llx.lock", static_cast<unsigned long long>(hash));
    fd_ = open((folder + name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) return pal::win32_error_from_errno(errno);
    // flock has no time limit of its own, so it is tried without blocking until the deadline. The
    // pauses double from 200 microseconds to 12800 and then stay at 20000. A change of the system
    // time does not move the steady clock.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto pause = std::chrono::microseconds(200);
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return pal::win32_error_from_errno(errno);
      if (std::chrono::steady_clock::now() >= deadline) return ERROR_LOCK_VIOLATION;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    return ERROR_SUCCESS;
  }

 private:
  int fd_ = -1;
};

// ---------------------------------------------------------------------------
// Reading.

// What a read answers before it is copied out: one value, or a list.
struct Answer {
  bool is_list = false;
  std::vector<std::wstring> items;
  DWORD error = ERROR_SUCCESS;  // the last error to leave when it fits
};

// A name as a double-terminated list can show it: up to a NUL that the file
// holds. Empty names are left out, since a caller takes the first empty name
// for the end of the list and would lose every name after it.
std::optional<std::wstring> listable(const std::wstring& name) {
  std::wstring shown = name.substr(0, name.find(L'\0'));
  if (shown.empty()) return std::nullopt;
  return shown;
}

// The names of a list, each once (the first spelling, without regard to case).
class DistinctNames {
 public:
  explicit DistinctNames(std::vector<std::wstring>& names) : names_(names) {}
  void add(const std::wstring& name) {
    std::optional<std::wstring> shown = listable(name);
    if (shown && seen_.insert(pal::fold_case(*shown)).second) names_.push_back(std::move(*shown));
  }

 private:
  std::vector<std::wstring>& names_;
  std::unordered_set<std::wstring> seen_;
};

// A section or key name as a caller gives it, compared and written as the
// names in the file are read: without blanks around it.
std::wstring name_argument(LPCWSTR name) { return name ? trim(name) : std::wstring(); }

// Takes off one pair of equal quotes. A lone quote mark and a pair that does not match, as in "v',
// stay as they are.
std::wstring unquote(const std::wstring& value) {
  if (value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') && value.back() == value[0])
    return value.substr(1, value.size() - 2);
  return value;
}

// Picks one of three answers by which pointer is null: section names, the keys of a section, or
// one value. A null section wins over the key. A file that cannot be loaded is treated as one
// without sections.
Answer read_string(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPCWSTR file_name) {
  Answer answer;
  answer.is_list = !section || !key;
  // A null name and "" both end up empty here. "" is a real name, as in "[]" or "=x", so the tests
  // below look at the pointers.
  const std::wstring section_name = name_argument(section), key_name = name_argument(key);
  Document doc;
  Load loaded = load(profile_native_path(file_name), doc);
  std::optional<Section> found;
  if (loaded == Load::kOk && section) found = first_section(doc, section_name);
  if (!section) {
    DistinctNames names(answer.items);
    if (loaded == Load::kOk)
      for (const Section& s : sections_of(doc)) names.add(s.name);
    return answer;
  }
  if (!key) {
    DistinctNames names(answer.items);
    if (found)
      for (std::size_t i = found->header + 1; i < found->end; ++i)
        if (Parsed parsed = classify(doc.lines[i].text); is_key_line(parsed)) names.add(parsed.name);
    return answer;
  }
  if (found) {
    for (std::size_t i = found->header + 1; i < found->end; ++i) {
      Parsed parsed = classify(doc.lines[i].text);
      if (is_key_line(parsed) && pal::iequals(parsed.name, key_name)) {
        answer.items.push_back(unquote(parsed.value));
        return answer;
      }
    }
  }
  std::wstring fallback = default_value ? default_value : L"";
  while (!fallback.empty() && (fallback.back() == L' ' || fallback.back() == L'\t')) fallback.pop_back();
  answer.items.push_back(fallback);
  answer.error = ERROR_FILE_NOT_FOUND;
  return answer;
}

Answer read_section(LPCWSTR section, LPCWSTR file_name) {
  Answer answer;
  answer.is_list = true;
  Document doc;
  if (!section || load(profile_native_path(file_name), doc) != Load::kOk) return answer;
  std::optional<Section> found = first_section(doc, name_argument(section));
  if (!found) return answer;
  for (std::size_t i = found->header + 1; i < found->end; ++i) {
    Parsed parsed = classify(doc.lines[i].text);
    std::optional<std::wstring> line;
    // The text is joined before the check, so an entry with an empty name shows as "=x". A NUL
    // cuts the joined text: a key of "L", NUL and "M" with the value 2 shows as "L".
    if (parsed.kind == Kind::kEntry) line = listable(parsed.name + L"=" + parsed.value);
    else if (parsed.kind == Kind::kText) line = listable(parsed.name);
    if (line) answer.items.push_back(std::move(*line));
  }
  return answer;
}

// How much of a text fits into `limit` units without splitting a UTF-8
// character (wide text is never split inside a unit).
std::size_t fitting(const std::wstring& text, std::size_t limit) { return std::min(text.size(), limit); }
// text[limit] is the first byte that would be left out. While it is a continuation byte, the cut
// lies inside a character and moves back: "aä" is 61 C3 A4, and a limit of 2 becomes 1.
std::size_t fitting(const std::string& text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
  return limit;
}

template <class Char>
std::basic_string<Char> encode(const std::wstring& text) {
  if constexpr (sizeof(Char) == 1) {
    return pal::to_utf8(text);
  } else {
    return text;
  }
}

// Copies an answer out with the Windows size rules (see profile.h).
template <class Char>
DWORD copy_out(const Answer& answer, Char* buffer, DWORD size) {
  using Text = std::basic_string<Char>;
  if (!buffer || size == 0) {
    SetLastError(ERROR_MORE_DATA);
    return 0;
  }
  if (!answer.is_list) {
    Text value = encode<Char>(answer.items.empty() ? std::wstring() : answer.items[0]);
    if (value.size() < size) {
      std::copy(value.begin(), value.end(), buffer);
      buffer[value.size()] = Char();
      SetLastError(answer.error);
      return static_cast<DWORD>(value.size());
    }
    // The count can be below size - 1 when a character would be split. The units after it are
    // filled with terminators and the result is still size - 1: "aä" in UTF-8 with size 3 gives
    // "a", two zero bytes and the result 2.
    std::size_t count = fitting(value, size - 1);
    std::copy_n(value.begin(), count, buffer);
    std::fill(buffer + count, buffer + size, Char());
    SetLastError(ERROR_MORE_DATA);
    return size - 1;
  }
  Text all;
  for (const std::wstring& item : answer.items) {
    all += encode<Char>(item);
    all += Char();
  }
  // all already holds one terminator per name, and the list needs one more: "S" and "T" make 4
  // units, need 5 and return 4. An empty list gets a second terminator where there is room.
  if (all.size() + 1 <= size) {
    std::copy(all.begin(), all.end(), buffer);
    buffer[all.size()] = Char();
    if (all.empty() && size >= 2) buffer[1] = Char();
    SetLastError(answer.error);
    return static_cast<DWORD>(all.empty() ? 0 : all.size());
  }
  if (size < 2) {
    buffer[0] = Char();
    SetLastError(ERROR_MORE_DATA);
    return 0;
  }
  // Two units are kept back for the closing terminators. The list of "S" and "T" with size 4 is
  // cut to "S" and its terminator, two more follow, and the result is 2.
  std::size_t count = fitting(all, size - 2);
  std::copy_n(all.begin(), count, buffer);
  std::fill(buffer + count, buffer + size, Char());
  SetLastError(ERROR_MORE_DATA);
  return size - 2;
}

UINT parse_int(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_blank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  unsigned base = 10;
  // The prefix counts just when a hexadecimal digit follows, so "0x" and "0xg" read as the decimal
  // number 0.
  if (text.size() - i >= 3 && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X') &&
      std::iswxdigit(static_cast<wint_t>(text[i + 2]))) {
    base = 16;
    i += 2;
  }
  std::uint32_t value = 0;
  for (; i < text.size(); ++i) {
    wchar_t c = text[i];
    unsigned digit;
    if (c >= L'0' && c <= L'9') digit = static_cast<unsigned>(c - L'0');
    else if (base == 16 && c >= L'a' && c <= L'f') digit = static_cast<unsigned>(c - L'a' + 10);
    else if (base == 16 && c >= L'A' && c <= L'F') digit = static_cast<unsigned>(c - L'A' + 10);
    else break;
    // Overflow wraps at 32 bits: "4294967297" gives 1.
    value = value * base + digit;
  }
  return negative ? 0u - value : value;
}

// ---------------------------------------------------------------------------
// Writing.

bool has_line_break(LPCWSTR text) { return text && std::wstring_view(text).find_first_of(L"\r\n") != std::wstring_view::npos; }

// A new line has no raw bytes, so without dirty it would be written to a UTF-8 file as an empty
// line.
Line new_line(const Document& doc, std::wstring text) {
  Line line;
  line.text = std::move(text);
  line.eol = doc.eol;
  line.dirty = true;
  return line;
}

// Inserts a line at `at`, giving the line before it a line end if it lacked one.
void insert_line(Document& doc, std::size_t at, std::wstring text) {
  // Otherwise a last line "K=V" and an added "[T]" would run together as "K=V[T]".
  if (at > 0 && doc.lines[at - 1].eol.empty()) doc.lines[at - 1].eol = doc.eol;
  doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), new_line(doc, std::move(text)));
}

// Returns whether the document changed. The first matching key is replaced, the same one that
// read_string finds, and it keeps the spelling it has in the file.
bool set_value(Document& doc, const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  std::optional<Section> found = first_section(doc, section);
  if (!found) {
    insert_line(doc, doc.lines.size(), L"[" + section + L"]");
    insert_line(doc, doc.lines.size(), key + L"=" + value);
    return true;
  }
  // A new key goes in after the last line that is not blank. With the header at 0, an entry at 1,
  // a blank line at 2 and the next header at 3, it goes in at 2, and the blank line still parts
  // the sections.
  std::size_t last_content = found->header;
  for (std::size_t i = found->header + 1; i < found->end; ++i) {
    Parsed parsed = classify(doc.lines[i].text);
    if (parsed.kind != Kind::kBlank) last_content = i;
    if (is_key_line(parsed) && pal::iequals(parsed.name, key)) {
      std::wstring text = parsed.name + L"=" + value;
      if (doc.lines[i].text == text) return false;
      doc.lines[i].text = std::move(text);
      doc.lines[i].dirty = true;
      return true;
    }
  }
  insert_line(doc, last_content + 1, key + L"=" + value);
  return true;
}

// Removes the key from every section of this name, duplicates included: after taking out just the
// first, a later one in the same section would be read instead. Working from the back keeps the
// stored indexes valid, as an erased line shifts only the lines behind it.
bool delete_key(Document& doc, const std::wstring& section, const std::wstring& key) {
  bool changed = false;
  std::vector<Section> sections = sections_of(doc);
  for (auto s = sections.rbegin(); s != sections.rend(); ++s) {
    if (!pal::iequals(s->name, section)) continue;
    // The test sees i before it is lowered: for a header at 3 and an end at 6, i is 5 and then 4,
    // and the header stays.
    for (std::size_t i = s->end; i-- > s->header + 1;) {
      Parsed parsed = classify(doc.lines[i].text);
      if (is_key_line(parsed) && pal::iequals(parsed.name, key)) {
        doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
      }
    }
  }
  return changed;
}

bool delete_section(Document& doc, const std::wstring& section) {
  bool changed = false;
  std::vector<Section> sections = sections_of(doc);
  for (auto s = sections.rbegin(); s != sections.rend(); ++s) {
    if (!pal::iequals(s->name, section)) continue;
    doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(s->header),
                    doc.lines.begin() + static_cast<std::ptrdiff_t>(s->end));
    changed = true;
  }
  return changed;
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName) {
  return copy_out(read_string(lpAppName, lpKeyName, lpDefault, lpFileName), lpReturnedString, nSize);
}

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
  auto wide = [](LPCSTR text) { return text ? std::optional<std::wstring>(pal::from_utf8(text)) : std::nullopt; };
  // These must outlive the call to read_string, which gets pointers into them. An empty optional
  // becomes null again, so null arguments keep their meaning.
  auto section = wide(lpAppName), key = wide(lpKeyName), fallback = wide(lpDefault), file = wide(lpFileName);
  auto pointer = [](const std::optional<std::wstring>& text) { return text ? text->c_str() : nullptr; };
  Answer answer = read_string(pointer(section), pointer(key), pointer(fallback), pointer(file));
  return copy_out(answer, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName) {
  // With a null name read_string would answer with a list, which can be empty, and items[0] would
  // not exist.
  if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
  // The "" as default makes a missing key look like an empty one, and both give nDefault. A value
  // without digits, such as "abc", is not empty and gives 0.
  Answer answer = read_string(lpAppName, lpKeyName, L"", lpFileName);
  const std::wstring& value = answer.items[0];
  if (value.empty()) return static_cast<UINT>(nDefault);
  return parse_int(value);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
  if (!lpAppName || !lpKeyName) return static_cast<UINT>(nDefault);
  std::wstring file = lpFileName ? pal::from_utf8(lpFileName) : std::wstring();
  return GetPrivateProfileIntW(pal::from_utf8(lpAppName).c_str(), pal::from_utf8(lpKeyName).c_str(), nDefault,
                               lpFileName ? file.c_str() : nullptr);
}

DWORD GetPrivateProfileSectionW(LPCWSTR lpAppName, LPWSTR lpReturnedString, DWORD nSize, LPCWSTR lpFileName) {
  return copy_out(read_section(lpAppName, lpFileName), lpReturnedString, nSize);
}

BOOL WritePrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpString, LPCWSTR lpFileName) {
  if (!lpAppName) {
    if (!lpKeyName && !lpString) return TRUE;
    return pal::fail(ERROR_INVALID_PARAMETER);
  }
  if (std::wstring_view(lpAppName).find(L']') != std::wstring_view::npos || has_line_break(lpAppName) ||
      has_line_break(lpKeyName) || has_line_break(lpString) ||
      (lpKeyName && std::wstring_view(lpKeyName).find(L'=') != std::wstring_view::npos))
    return pal::fail(ERROR_INVALID_PARAMETER);
  const std::wstring section = name_argument(lpAppName), key = name_argument(lpKeyName);
  // A key line that begins with ";" is a comment and one that begins with "["
  // a section header: such a key would never read back.
  if (lpKeyName && lpString && !key.empty() && (key[0] == L';' || key[0] == L'['))
    return pal::fail(ERROR_INVALID_PARAMETER);
  std::string native = profile_native_path(lpFileName);
  ProfileLock lock;
  // Held until the function returns. Loading before the lock would let two writers start from the
  // same contents, and the later one would undo the change of the earlier.
  if (DWORD error = lock.acquire(native)) return pal::fail(error);
  Document doc;
  Load loaded = load(native, doc);
  if (loaded == Load::kFailed) return FALSE;
  if (loaded == Load::kMissing && (!lpKeyName || !lpString)) return TRUE;
  bool changed;
  if (!lpKeyName) changed = delete_section(doc, section);
  else if (!lpString) changed = delete_key(doc, section, key);
  else changed = set_value(doc, section, key, lpString);
  // A document that did not change is not written back, so the existing file stays as it is.
  if (!changed && loaded == Load::kOk) return TRUE;
  if (DWORD error = pal::replace_file_contents(native, serialize(doc), 0600)) return pal::fail(error);
  return TRUE;
}
