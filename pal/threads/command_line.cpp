/*
 * Converts between a list of arguments and one command line string. Splitting reads the program
 * name by simpler rules than later arguments, so building writes it separately and escapes only
 * the later ones. The two directions must change together, or arguments no longer survive the
 * round trip. No state is kept between calls.
 */
#include "pal/threads/command_line.h"

namespace pal {

namespace {

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool needs_quotes(std::wstring_view text) {
  return text.empty() || text.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

}  // namespace

std::vector<std::wstring> split_command_line(std::wstring_view line) {
  std::vector<std::wstring> arguments;
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n && is_blank(line[i])) ++i;
  if (i == n) return arguments;

  // The program name: quotes only protect blanks.
  std::wstring program;
  bool quoted = false;
  for (; i < n && (quoted || !is_blank(line[i])); ++i) {
    if (line[i] == L'"')
      quoted = !quoted;
    else
      program += line[i];
  }
  arguments.push_back(std::move(program));

  for (;;) {
    while (i < n && is_blank(line[i])) ++i;
    if (i == n) break;
    std::wstring argument;
    quoted = false;
    // An unclosed quote makes the argument run to the end of the line, blanks included.
    while (i < n && (quoted || !is_blank(line[i]))) {
      const wchar_t c = line[i];
      if (c == L'\\') {
        std::size_t count = 0;
        while (i < n && line[i] == L'\\') ++count, ++i;
        if (i < n && line[i] == L'"') {
          argument.append(count / 2, L'\\');
          if (count % 2 == 1) {
            argument += L'"';
            ++i;
          }
          // An even count leaves the quote to the code below.
        } else {
          argument.append(count, L'\\');
        }
      } else if (c == L'"') {
        // The doubled quote leaves `quoted` set, so "a""b c" stays one argument: a"b c.
        if (quoted && i + 1 < n && line[i + 1] == L'"') {
          argument += L'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += c;
        ++i;
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::wstring quote_argument(std::wstring_view argument) {
  if (!needs_quotes(argument)) return std::wstring(argument);
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') ++backslashes, ++i;
    if (i == argument.size()) {
      // Before the closing quote every backslash is doubled.
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      // One backslash before a quote becomes three; the splitter halves them to one and takes the
      // quote literally.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += argument[i];
  }
  out += L'"';
  return out;
}

std::wstring build_command_line(const std::vector<std::wstring>& arguments) {
  std::wstring line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i == 0) {
      std::wstring program;
      for (wchar_t c : arguments[0])
        if (c != L'"') program += c;
      // An empty name left unquoted would vanish, and the next argument would be read as the
      // program.
      const bool quote = program.empty() || program.find_first_of(L" \t") != std::wstring::npos;
      line += quote ? L"\"" + program + L"\"" : program;
    } else {
      line += L' ';
      line += quote_argument(arguments[i]);
    }
  }
  return line;
}

}  // namespace pal
