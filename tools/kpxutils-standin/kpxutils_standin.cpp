// The maker's support library KPXUtils.dll, as a stand-in: its export
// ExtractHELP unpacks the files of a cabinet into a folder with libgcab.
//
// An entry whose name would leave the target folder (an absolute name, a
// drive, a "." or ".." component) is not unpacked; the other entries are, each
// with backslashes as folder separators. Every call is recorded in
// FV_ROOT/kpxutils-standin.log as "ExtractHELP <cabinet> <folder> -> <result>"
// followed by a line "refused <name>" for each refused entry.
#include <gio/gio.h>
#include <libgcab.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pal/base/root.h"
#include "pal/base/utf.h"
#include "pal/paths/mapping.h"
#include "setup/installer/public/outside_libraries.h"

#define FV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Extraction {
  std::vector<std::string> refused;
};

// The entry's name as a path below the target folder, or empty when it
// would leave it.
std::string SafeName(const std::string& name) {
  std::string path;
  if (name.empty() || name[0] == '\\' || name[0] == '/' || name.find(':') != std::string::npos) return {};
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find_first_of("\\/", start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "." || part == "..") return {};
    path += (path.empty() ? "" : "/") + part;
    if (end == std::string::npos) return path;
    start = end + 1;
  }
}

gboolean Admit(GCabFile* file, gpointer data) {
  auto* extraction = static_cast<Extraction*>(data);
  const std::string name = gcab_file_get_name(file);
  const std::string safe = SafeName(name);
  if (safe.empty()) {
    extraction->refused.push_back(name);
    return FALSE;
  }
  gcab_file_set_extract_name(file, safe.c_str());
  return TRUE;
}

void Record(const std::wstring& cab, const std::wstring& folder, bool ok, const Extraction& extraction) {
  if (FILE* f = std::fopen((pal::fv_root() + "/kpxutils-standin.log").c_str(), "a")) {
    std::fprintf(f, "ExtractHELP %s %s -> %d\n", pal::to_utf8(cab).c_str(), pal::to_utf8(folder).c_str(), ok ? 1 : 0);
    for (const auto& name : extraction.refused) std::fprintf(f, "refused %s\n", name.c_str());
    std::fclose(f);
  }
}

}  // namespace

FV_EXPORT BOOL ExtractHELP(PCWSTR cabinetPath, PCWSTR targetFolder) {
  if (!cabinetPath || !targetFolder) return FALSE;
  Extraction extraction;
  GFile* cab = g_file_new_for_path(pal::to_native_path(cabinetPath).c_str());
  GFile* target = g_file_new_for_path(pal::to_native_path(targetFolder).c_str());
  GCabCabinet* cabinet = gcab_cabinet_new();
  GError* error = nullptr;
  bool ok = false;
  if (GFileInputStream* in = g_file_read(cab, nullptr, &error)) {
    ok = gcab_cabinet_load(cabinet, G_INPUT_STREAM(in), nullptr, &error) &&
         gcab_cabinet_extract(cabinet, target, Admit, nullptr, &extraction, nullptr, &error);
    g_object_unref(in);
  }
  if (error) g_error_free(error);
  g_object_unref(cabinet);
  g_object_unref(target);
  g_object_unref(cab);
  Record(cabinetPath, targetFolder, ok, extraction);
  return ok ? TRUE : FALSE;
}
