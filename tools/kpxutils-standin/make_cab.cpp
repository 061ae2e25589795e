// fv-make-cab OUTPUT.CAB NAME=FILE...: writes a cabinet (MSZIP) holding each
// FILE under the entry name NAME, for the package's help cabinets and tests.
#include <gio/gio.h>
#include <libgcab.h>

#include <cstdio>
#include <string>

// Collects the entries in one compression folder, in argument order, before the output is opened,
// so a malformed argument or a file that cannot be added ends the run with an existing output
// untouched. The exit status is 2 for wrong arguments, 1 for a failure while building or writing,
// and 0 once the cabinet is written and closed.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fv-make-cab OUTPUT.CAB NAME=FILE...\n");
    return 2;
  }
  GCabCabinet* cabinet = gcab_cabinet_new();
  GCabFolder* folder = gcab_folder_new(GCAB_COMPRESSION_MSZIP);
  GError* error = nullptr;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // The first '=' splits the argument, so a path may contain one but an entry name cannot:
    // "a=b=c" stores the file "b=c" as "a".
    const std::size_t equals = arg.find('=');
    if (equals == std::string::npos) {
      std::fprintf(stderr, "fv-make-cab: %s is not NAME=FILE\n", argv[i]);
      return 2;
    }
    GFile* file = g_file_new_for_path(arg.substr(equals + 1).c_str());
    GCabFile* entry = gcab_file_new_with_file(arg.substr(0, equals).c_str(), file);
    const bool added = gcab_folder_add_file(folder, entry, FALSE, nullptr, &error);
    g_object_unref(entry);
    g_object_unref(file);
    if (!added) {
      std::fprintf(stderr, "fv-make-cab: %s\n", error ? error->message : "cannot add the file");
      return 1;
    }
  }
  if (!gcab_cabinet_add_folder(cabinet, folder, &error)) return 1;
  GFile* out = g_file_new_for_path(argv[1]);
  GFileOutputStream* stream = g_file_replace(out, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, &error);
  // Closing counts towards success, because an error in the last buffered output may show up only
  // there.
  const bool written = stream && gcab_cabinet_write_simple(cabinet, G_OUTPUT_STREAM(stream), nullptr, nullptr, nullptr, &error) &&
                       g_output_stream_close(G_OUTPUT_STREAM(stream), nullptr, &error);
  if (!written) std::fprintf(stderr, "fv-make-cab: %s\n", error ? error->message : "cannot write the cabinet");
  if (stream) g_object_unref(stream);
  g_object_unref(out);
  g_object_unref(folder);
  g_object_unref(cabinet);
  return written ? 0 : 1;
}
