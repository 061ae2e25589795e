// The cleanup fv-scan runs on every side it scans, as a scanning host does:
// the image filter library, loaded by the name a host loads it under and
// called through its public C header alone. The default cleans each page
// with deskew and crop and automatic border removal, drops blank pages and
// keeps a page in colour only when it is judged a colour page (else grey),
// turns a grey or colour page that was fed upside down or sideways upright
// (read by the OCR manager in the given locale), and reports control sheets;
// the two sides of a duplex sheet go through the front/back entry together,
// so both are cut alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/scan/page_assembler.h"

namespace fvscan {

// What the cleanup does; each part can be switched off.
struct CleanupSteps {
  bool deskew = true;   // deskew and crop to the paper
  bool border = true;   // dark border around the paper made white
  bool holes = false;   // filing holes painted over
  bool blank = true;    // blank pages dropped
  bool colour = true;   // colour or black-and-white (grey) decided per page
  bool orient = true;   // grey and colour pages turned upright
  bool any() const { return deskew || border || holes || blank || colour || orient; }
  // The locale (LCID) the orientation reads text in.
  std::uint32_t locale = 1033;
};

// Reads "none", "default" or a comma list of deskew, border, holes, blank,
// colour, orient; nullopt for anything else.
std::optional<CleanupSteps> ParseCleanupSteps(const std::string& text);

// The locale of a language given on the command line (ja, en, de, fr, it,
// es, pt, or a locale name such as ja_JP.UTF-8); nullopt for one the OCR
// manager does not read. An empty name takes the user's locale from
// LC_ALL, LC_MESSAGES or LANG, English when that is none of these.
std::optional<std::uint32_t> LocaleOfLanguage(const std::string& name);

class PageCleanup {
 public:
  using Sink = std::function<bool(const SideImage&)>;

  // `pairSides`: the sides of a sheet come as front then back and are held
  // until both are there.
  PageCleanup(const CleanupSteps& steps, bool pairSides);
  ~PageCleanup();
  PageCleanup(const PageCleanup&) = delete;
  PageCleanup& operator=(const PageCleanup&) = delete;

  // Takes a complete side; hands the cleaned sides that are ready to `sink`
  // (a dropped page is not handed on). False when the sink failed or the
  // library could not be loaded (with a message).
  bool Take(const SideImage& image, const Sink& sink, std::string* error);
  // Hands on a front still waiting for its back.
  bool Flush(const Sink& sink, std::string* error);

  // A front waits for its back.
  bool Holding() const { return m_held.has_value(); }
  // The pages judged blank and dropped, as "sheet-NNN-side".
  const std::vector<std::string>& Dropped() const { return m_dropped; }
  // What the cleanup found, a line per page: blank pages and control sheets.
  const std::vector<std::string>& Notices() const { return m_notices; }

 private:
  struct Library;
  bool Clean(SideImage* front, SideImage* back, const Sink& sink, std::string* error);

  CleanupSteps m_steps;
  bool m_pairSides;
  std::unique_ptr<Library> m_library;
  std::optional<SideImage> m_held;
  std::vector<std::string> m_dropped;
  std::vector<std::string> m_notices;
};

}  // namespace fvscan
