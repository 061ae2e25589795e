// fvrc: the build step behind cmake/FvResources.cmake. It reads a manifest of
// resources, writes them as one chunk of the "fv_resources" section (see
// resource_format.h) and a C++ source that places the chunk in that section of
// the target.
//
//   fvrc <manifest> <chunk.bin> <source.cpp>
//
// Manifest lines (texts and paths hex-encoded UTF-8):
//   fvrc-manifest 1
//   resource <type number | hex type name> <id> <hex file path>
//   string <id> <hex text>
//   version <w.x.y.z file> <w.x.y.z product> <file type>
//   vstring <hex key> <hex value>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pal/base/utf.h"
#include "pal/modules/resource_format.h"
#include "pal/modules/version_format.h"

namespace {

struct Failure {
  std::string message;
};

std::string from_hex(const std::string& hex) {
  if (hex == "-") return {};
  if (hex.size() % 2 != 0) throw Failure{"odd hex text"};
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

unsigned long number(const std::string& text, unsigned long max, const char* what) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    throw Failure{std::string(what) + " is not a number: " + text};
  }
  unsigned long value = std::stoul(text);
  if (value > max) throw Failure{std::string(what) + " is too large: " + text};
  return value;
}

void parse_quad(const std::string& text, WORD (&out)[4]) {
  std::istringstream in(text);
  std::string part;
  for (int i = 0; i < 4; ++i) {
    if (!std::getline(in, part, '.')) throw Failure{"bad version " + text};
    out[i] = static_cast<WORD>(number(part, 0xFFFF, "version part"));
  }
}

std::vector<BYTE> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path};
  std::vector<BYTE> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.size() > 0xFFFFFFF0u) throw Failure{"resource too large: " + path};
  return data;
}

// The path as an assembler string inside a C++ string literal.
std::string quoted_for_asm(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\n' || c == '\r') throw Failure{"line break in a path"};
    if (c == '\\' || c == '"') out += "\\\\\\";
    out += c;
  }
  return out;
}

std::uint64_t fnv1a(const std::vector<BYTE>& data) {
  std::uint64_t hash = 1469598103934665603ull;
  for (BYTE b : data) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

void write_if_changed(const std::string& path, const std::string& content) {
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == content) return;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw Failure{"cannot write " + path};
}

int run(const std::string& manifest, const std::string& chunk_path, const std::string& source_path) {
  std::ifstream in(manifest);
  if (!in) throw Failure{"cannot read " + manifest};
  std::string line;
  if (!std::getline(in, line) || line != "fvrc-manifest 1") throw Failure{"not a manifest: " + manifest};

  std::vector<pal::rc::ResourceItem> items;
  std::vector<std::pair<DWORD, std::wstring>> strings;
  bool has_version = false;
  pal::ver::VersionSpec version;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind.empty()) continue;
    if (kind == "resource") {
      std::string type, id, path;
      fields >> type >> id >> path;
      pal::rc::ResourceItem item;
      if (!type.empty() && type.find_first_not_of("0123456789") == std::string::npos) {
        item.type_number = static_cast<DWORD>(number(type, 0xFFFF, "resource type"));
        if (item.type_number == 0) throw Failure{"resource type 0"};
      } else {
        item.type_name = from_hex(type);
        if (item.type_name.empty()) throw Failure{"empty resource type"};
      }
      item.id = static_cast<DWORD>(number(id, 0xFFFF, "resource id"));
      item.data = read_file(from_hex(path));
      items.push_back(std::move(item));
    } else if (kind == "string") {
      std::string id, text;
      fields >> id >> text;
      std::wstring wide = pal::from_utf8(from_hex(text));
      if (pal::to_utf16(wide).size() > 0xFFFF) throw Failure{"string " + id + " is too long"};
      strings.emplace_back(static_cast<DWORD>(number(id, 0xFFFF, "string id")), std::move(wide));
    } else if (kind == "version") {
      std::string file, product, type;
      fields >> file >> product >> type;
      parse_quad(file, version.file_version);
      parse_quad(product, version.product_version);
      version.file_type = static_cast<DWORD>(number(type, 0xFFFFFFFFu, "file type"));
      has_version = true;
    } else if (kind == "vstring") {
      std::string key, value;
      fields >> key >> value;
      version.strings.emplace_back(pal::from_utf8(from_hex(key)), pal::from_utf8(from_hex(value)));
    } else {
      throw Failure{"unknown manifest line: " + line};
    }
  }
  if (!strings.empty()) {
    for (pal::rc::ResourceItem& item : pal::rc::string_table_items(strings)) items.push_back(std::move(item));
  }
  if (has_version) {
    pal::rc::ResourceItem item;
    item.type_number = 16;
    item.id = 1;
    item.data = pal::ver::build_version_blob(version);
    if (item.data.size() > 0xFFFF) throw Failure{"version information too large"};
    items.push_back(std::move(item));
  }

  const std::vector<BYTE> chunk = pal::rc::build_chunk(items);
  {
    std::ofstream out(chunk_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    if (!out) throw Failure{"cannot write " + chunk_path};
  }
  char hash[32];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(chunk)));
  std::string source;
  source += "// Generated by fvrc from " + manifest + "; do not edit.\n";
  source += "// Chunk content " + std::string(hash) + " (the object is rebuilt when it changes).\n";
  source += "__asm__(\n";
  source += "    \".pushsection " + std::string(pal::rc::kSectionName) + ",\\\"a\\\",@progbits\\n\"\n";
  source += "    \".balign 16\\n\"\n";
  source += "    \".incbin \\\"" + quoted_for_asm(chunk_path) + "\\\"\\n\"\n";
  source += "    \".popsection\\n\");\n";
  write_if_changed(source_path, source);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: fvrc <manifest> <chunk.bin> <source.cpp>\n";
    return 2;
  }
  try {
    return run(argv[1], argv[2], argv[3]);
  } catch (const Failure& failure) {
    std::cerr << "fvrc: " << argv[1] << ": " << failure.message << "\n";
  } catch (const std::exception& error) {
    std::cerr << "fvrc: " << argv[1] << ": " << error.what() << "\n";
  }
  return 1;
}
