#include "pal/modules/resources.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pal/base/utf.h"
#include "pal/modules/elf_section.h"
#include "pal/modules/loaded_objects.h"
#include "pal/modules/loader.h"
#include "pal/modules/module_state.h"
#include "pal/modules/resource_format.h"
#include "pal/paths/mapping.h"

namespace pal {

namespace {

// What is known of one loaded module's resources. An HRSRC is the address of
// one of its views; the views point into the module's mapping.
struct ModuleResources {
  std::uintptr_t bias = 0;
  std::string path;
  DWORD error = ERROR_RESOURCE_DATA_NOT_FOUND;  // ERROR_SUCCESS when it has resources
  std::vector<std::unique_ptr<rc::ResourceView>> views;
};

std::mutex g_mutex;
std::map<HMODULE, std::shared_ptr<const ModuleResources>> g_modules;
std::set<const rc::ResourceView*> g_live;

void forget_locked(HMODULE module) {
  auto it = g_modules.find(module);
  if (it == g_modules.end()) return;
  for (const auto& view : it->second->views) g_live.erase(view.get());
  g_modules.erase(it);
}

// Reads the module's section headers from its file and its resource index
// from memory. The section must lie in one of the segments that the loader
// mapped, so a file changed on disk since the load cannot send the reader
// outside the mapping; the index itself is checked as it is parsed.
std::shared_ptr<ModuleResources> scan(const LoadedObject& object) {
  auto out = std::make_shared<ModuleResources>();
  out->bias = object.bias;
  out->path = object.path;
  if (object.path.empty()) return out;
  ElfSection section = read_elf_section(object.path, rc::kSectionName, false);
  if (section.status != ElfLookup::kFound || section.size == 0) return out;
  const std::uintptr_t start = object.bias + static_cast<std::uintptr_t>(section.address);
  if (start < object.bias || !object.holds(start, section.size)) return out;
  std::vector<rc::ResourceView> views;
  if (!rc::parse_section(reinterpret_cast<const BYTE*>(start), static_cast<std::size_t>(section.size), views)) {
    return out;
  }
  for (rc::ResourceView& view : views) out->views.push_back(std::make_unique<rc::ResourceView>(std::move(view)));
  if (!out->views.empty()) out->error = ERROR_SUCCESS;
  return out;
}

// The resources of a module; nullptr with the last error set when it is not
// a loaded module. The loader's functions are never called with g_mutex
// held, since a library's initialiser may ask for resources while the loader
// holds its own lock.
std::shared_ptr<const ModuleResources> resources_of(HMODULE module) {
  if (is_builtin_module(module)) return std::make_shared<ModuleResources>();
  std::optional<LoadedObject> object = loaded_object_at(module ? module : program_module());
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_modules.find(object->base);
    if (it != g_modules.end() && it->second->bias == object->bias && it->second->path == object->path) {
      return it->second;
    }
  }
  std::shared_ptr<ModuleResources> scanned = scan(*object);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_modules.find(object->base);
  if (it != g_modules.end() && it->second->bias == object->bias && it->second->path == object->path) {
    return it->second;  // another thread was quicker
  }
  forget_locked(object->base);
  for (const auto& view : scanned->views) g_live.insert(view.get());
  g_modules[object->base] = scanned;
  return scanned;
}

bool type_matches(const rc::ResourceView& view, LPCWSTR type) {
  if (IS_INTRESOURCE(type)) return view.type_number != 0 && view.type_number == reinterpret_cast<ULONG_PTR>(type);
  return view.type_number == 0 && iequals(view.type_name, type);
}

const rc::ResourceView* live_view(HRSRC resource) {
  const auto* view = reinterpret_cast<const rc::ResourceView*>(resource);
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_live.count(view) ? view : nullptr;
}

}  // namespace

void forget_module_resources(HMODULE module) {
  std::lock_guard<std::mutex> lock(g_mutex);
  forget_locked(module);
}

}  // namespace pal

HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
  std::shared_ptr<const pal::ModuleResources> resources = pal::resources_of(hModule);
  if (!resources) return nullptr;
  if (resources->error != ERROR_SUCCESS) {
    SetLastError(resources->error);
    return nullptr;
  }
  bool type_seen = false;
  bool name_seen = false;
  const pal::rc::ResourceView* first = nullptr;
  for (const auto& view : resources->views) {
    if (!lpType || !pal::type_matches(*view, lpType)) continue;
    type_seen = true;
    if (!IS_INTRESOURCE(lpName) || view->id != reinterpret_cast<ULONG_PTR>(lpName)) continue;
    name_seen = true;
    if (view->language == wLanguage) return reinterpret_cast<HRSRC>(const_cast<pal::rc::ResourceView*>(view.get()));
    if (!first) first = view.get();
  }
  if (first && wLanguage == 0) return reinterpret_cast<HRSRC>(const_cast<pal::rc::ResourceView*>(first));
  SetLastError(!type_seen   ? ERROR_RESOURCE_TYPE_NOT_FOUND
               : !name_seen ? ERROR_RESOURCE_NAME_NOT_FOUND
                            : ERROR_RESOURCE_LANG_NOT_FOUND);
  return nullptr;
}

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  return FindResourceExW(hModule, lpType, lpName, 0);
}

HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
  // Numbers pass unchanged; names are converted from UTF-8.
  std::wstring name;
  std::wstring type;
  LPCWSTR wide_name = reinterpret_cast<LPCWSTR>(lpName);
  LPCWSTR wide_type = reinterpret_cast<LPCWSTR>(lpType);
  if (!IS_INTRESOURCE(lpName)) {
    name = pal::from_utf8(lpName);
    wide_name = name.c_str();
  }
  if (!IS_INTRESOURCE(lpType)) {
    type = pal::from_utf8(lpType);
    wide_type = type.c_str();
  }
  return FindResourceW(hModule, wide_name, wide_type);
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
  const pal::rc::ResourceView* view = pal::live_view(hResInfo);
  if (!view) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return const_cast<BYTE*>(view->data);
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  const pal::rc::ResourceView* view = pal::live_view(hResInfo);
  if (!view) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return view->size;
}

BOOL FreeResource(HGLOBAL hResData) { return FALSE; }

namespace pal {
namespace {

// The string uID of the module's table; false with the last error set.
bool table_string(HINSTANCE module, UINT id, std::wstring& out) {
  if (id > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  HRSRC block = FindResourceW(module, MAKEINTRESOURCEW((id >> 4) + 1), RT_STRING);
  if (!block) return false;
  const auto* view = reinterpret_cast<const rc::ResourceView*>(block);
  std::u16string text;
  if (!rc::string_from_block(view->data, view->size, id & 15, text)) {
    SetLastError(ERROR_BAD_FORMAT);
    return false;
  }
  if (text.empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  out = from_utf16(text);
  return true;
}

// LoadStringW and LoadStringA: the text cut to the buffer and terminated; a
// UTF-8 text is never cut inside a character.
template <class Char>
int load_string(HINSTANCE module, UINT id, Char* buffer, int size) {
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring wide;
  if (!table_string(module, id, wide)) {
    buffer[0] = Char();
    return 0;
  }
  std::basic_string<Char> text;
  if constexpr (sizeof(Char) == 1) {
    text = to_utf8(wide);
  } else {
    text = std::move(wide);
  }
  std::size_t count = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size) - 1);
  if constexpr (sizeof(Char) == 1) {
    while (count > 0 && count < text.size() && (static_cast<unsigned char>(text[count]) & 0xC0) == 0x80) --count;
  }
  std::copy_n(text.begin(), count, buffer);
  buffer[count] = Char();
  return static_cast<int>(count);
}

}  // namespace
}  // namespace pal

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  return pal::load_string(hInstance, uID, lpBuffer, cchBufferMax);
}

int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
  return pal::load_string(hInstance, uID, lpBuffer, cchBufferMax);
}

