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

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// The cleanup runs on a thread of its own, so that a sheet is cleaned while
// the next one is scanned: the sides go in as they come, are cleaned in turn
// (the library serves one call at a time, and takes both sides of a sheet in
// one call) and come out in the order they went in. At most `depth` sheets
// wait or are cleaned at a time, so that memory stays bounded when the
// scanner outruns the cleanup.
class PageCleanup {
 public:
  using Sink = std::function<void(SideImage&&)>;

  // `pairSides`: the sides of a sheet come as front then back and are held
  // until both are there.
  // `cancel`, when given, is the scan's cancel request: a side that waits
  // for room stops waiting once it is set (the side is then let go by
  // Cancel), so that Ctrl-C is seen while the cleanup is behind.
  PageCleanup(const CleanupSteps& steps, bool pairSides, std::size_t depth = 2,
              const std::atomic<bool>* cancel = nullptr);
  // Stops the cleaning thread after the sheet it cleans; sheets still waiting
  // are not cleaned.
  ~PageCleanup();
  PageCleanup(const PageCleanup&) = delete;
  PageCleanup& operator=(const PageCleanup&) = delete;

  // Takes a complete side. A sheet that is complete (or a side that goes
  // alone) is queued for cleaning; waits while `depth` sheets are unfinished.
  void Take(SideImage&& image);
  // Queues a front still waiting for its back.
  void Flush();
  // Hands the cleaned sides that are ready to `sink`, in the order they were
  // taken (a dropped page is not handed on); with `all`, waits until every
  // side taken so far is cleaned. False with a message when the library could
  // not be loaded: the sides that could not be cleaned then are not handed
  // on, and neither are those of later calls.
  bool Ready(bool all, const Sink& sink, std::string* error);

  // The scan was cancelled: nothing more is cleaned. The sheet being cleaned
  // is finished and handed on by Ready when that takes no longer than
  // `finishWithin`, else it is let go too (see Abandoned); the sides still
  // waiting (and a front held for its back) are let go, and so is every side
  // taken after this. Returns the names of the sides let go, as
  // "sheet-NNN-side".
  std::vector<std::string> Cancel(std::chrono::milliseconds finishWithin = std::chrono::milliseconds(250));
  // Cancel let go of the sheet being cleaned: the cleaning thread is still in
  // the library, and the object must outlive it (the program ends without
  // destroying it).
  bool Abandoned() const { return m_abandoned; }

  // A front waits for its back.
  bool Holding() const { return m_held.has_value(); }
  // Sides taken and not yet handed on or dropped.
  bool Busy() const;
  // The pages judged blank and dropped, as "sheet-NNN-side", of the sides
  // handed on so far.
  const std::vector<std::string>& Dropped() const { return m_dropped; }
  // What the cleanup found, a line per page: blank pages and control sheets.
  const std::vector<std::string>& Notices() const { return m_notices; }

 private:
  struct Library;
  struct Sheet;
  void Queue(std::optional<SideImage> front, std::optional<SideImage> back);
  void Run();
  void Clean(Sheet& sheet);

  CleanupSteps m_steps;
  bool m_pairSides;
  const std::size_t m_depth;
  const std::atomic<bool>* m_cancel;
  std::optional<SideImage> m_held;
  std::vector<std::string> m_dropped;
  std::vector<std::string> m_notices;
  bool m_failed = false;  // the library could not be loaded
  bool m_cancelled = false;
  bool m_abandoned = false;

  // Shared with the cleaning thread.
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::shared_ptr<Sheet>> m_order;    // taken, not yet handed on
  std::deque<std::shared_ptr<Sheet>> m_waiting;  // to be cleaned
  std::size_t m_unfinished = 0;                  // waiting or being cleaned
  bool m_stopping = false;
  std::unique_ptr<Library> m_library;  // used by the cleaning thread only
  std::thread m_thread;
};

}  // namespace fvscan
