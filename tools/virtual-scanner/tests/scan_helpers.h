// The host's side of a scan for the paper-path tests: windows as the driver
// builds them, the records it reads, and a job read through to its end.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>

#include "tools/virtual-scanner/tests/helpers.h"

namespace fvvs::testing {

// The window bytes a paper-path test sets; the rest stays 0. Lengths in
// 1/1200 inch. The block takes the device's form: 84 bytes with the extended
// capability (the only form with blank-page and auto-colour modes), else 66.
struct TestWindow {
  std::uint8_t id = 0;
  std::uint8_t composition = 2, bits = 8;
  std::uint16_t dpi = 100;
  std::uint32_t width = 1200, length = 600;
  bool continuous = false;  // byContinuScanningPage 0xFF, else 1 (one sheet)
  bool manual_feed = false;
  bool auto_colour = false;
  bool blank_pages = false;
  bool double_feed = false, double_feed_stop = false, folded_corners = false;
  bool control_sheets = false, separation = false, separation_stop = false;
  std::optional<std::uint8_t> jpeg_quality;
};

inline Bytes window_block(const TestWindow& s, bool extended) {
  Bytes w(extended ? kExtendedWindowSize : kWindowSize, 0);
  w[0x00] = s.id;
  put_be16(&w[0x02], s.dpi);
  put_be16(&w[0x04], s.dpi);
  put_be32(&w[0x0E], s.width);
  put_be32(&w[0x12], s.length);
  w[0x19] = s.composition;
  w[0x1A] = s.bits;
  if (s.jpeg_quality) {
    w[0x20] = 0x81;
    w[0x21] = *s.jpeg_quality;
  }
  w[0x29] = s.double_feed_stop ? 0x01 : 0;
  w[0x2A] = s.folded_corners ? 0x10 : 0;
  w[0x38] = s.double_feed ? 0x10 : 0;
  w[0x39] = s.continuous ? 0xFF : 0x01;
  w[0x3E] = static_cast<std::uint8_t>((s.control_sheets ? 0x02 : 0) | (s.separation_stop ? 0x04 : 0) |
                                      (s.separation ? 0x08 : 0) | (s.manual_feed ? 0x40 : 0));
  if (extended) {
    w[0x44] = s.blank_pages ? 0xC0 : 0;
    w[0x45] = s.auto_colour ? 0xC0 : 0;
  }
  return w;
}

// A window of 1 x 0.5 inch at 100 dpi: 100 x 50 pixels.
inline TestWindow small(std::uint8_t id, std::uint8_t composition, std::uint8_t bits) {
  TestWindow w;
  w.id = id;
  w.composition = composition;
  w.bits = bits;
  return w;
}

inline void set_window(Engine& e, const TestWindow& window) {
  const Bytes block = window_block(window, e.state().identity.extended());
  Bytes data(kWindowHeaderSize, 0);
  put_be16(&data[6], static_cast<std::uint16_t>(block.size()));
  data.insert(data.end(), block.begin(), block.end());
  Bytes cdb = from_hex("24 00 00 00 00 00 00 00 00 00");
  cdb[8] = static_cast<std::uint8_t>(data.size());
  ASSERT_EQ(e.run(cdb, 0, data).status, 0);
}

// The same window for both sides: as front window 00 and back window 80.
inline void set_duplex(Engine& e, TestWindow window) {
  for (std::uint8_t id : {kFrontWindow, kBackWindow}) {
    window.id = id;
    set_window(e, window);
  }
}

inline Bytes cdb10(std::uint8_t op, std::uint8_t type, std::uint8_t window, std::uint32_t length) {
  Bytes cdb(10, 0);
  cdb[0] = op;
  cdb[2] = type;
  cdb[5] = window;
  put_be24(&cdb[6], length);
  return cdb;
}

// READ image size: pixels per line and lines.
inline std::pair<std::uint32_t, std::uint32_t> image_size(Engine& e, std::uint8_t window) {
  const Sent s = e.run(cdb10(0x28, 0x80, window, 16), 16);
  EXPECT_EQ(s.status, 0);
  if (s.data.size() != 16) return {};
  return {get_be32(&s.data[0]), get_be32(&s.data[4])};
}

// GET DATA BUFFER STATUS that must succeed: the window and the bytes ready.
inline std::pair<std::uint8_t, std::uint32_t> buffer_status(Engine& e) {
  const Sent s = e.run("34 00 00 00 00 00 00 00 0C 00", 12);
  EXPECT_EQ(s.status, 0);
  if (s.data.size() != 12) return {};
  EXPECT_EQ(get_be24(&s.data[0]), 9u);
  return {s.data[4], get_be24(&s.data[9])};
}

// The page and window status record of a window, in hex.
inline std::string side_info(Engine& e, std::uint8_t window) { return hex(e.run(cdb10(0x28, 0x96, window, 6), 6).data); }

// The paper flag of the document status.
inline int paper_flag(Engine& e) {
  const Sent s = e.run("28 00 81 00 00 00 00 00 06 00", 6);
  return s.data.size() == 6 && (s.data[0] & 0x20) != 0 ? 1 : 0;
}

struct Read {
  std::optional<std::uint8_t> status;
  Bytes data;
  std::optional<Sense> sense;  // the sense of a check condition
};

inline Read read(Engine& e, std::uint8_t window, std::uint32_t length) {
  const Sent s = e.run(cdb10(0x28, 0x00, window, length), length);
  Read r{s.status, s.data, std::nullopt};
  if (s.status == 2) r.sense = request_sense(e.scanner);
  return r;
}

inline bool ends_image(const Read& r) { return r.sense && r.sense->eom && r.sense->key == 0; }

// Reads a window's image to its end.
inline Bytes read_all(Engine& e, std::uint8_t window, std::uint32_t chunk) {
  Bytes image;
  for (int reads = 0; reads < 100000; ++reads) {
    const Read r = read(e, window, chunk);
    image.insert(image.end(), r.data.begin(), r.data.end());
    if (ends_image(r)) return image;
    if (r.data.empty()) {
      ADD_FAILURE() << "nothing more of window " << int(window) << " after " << image.size() << " bytes";
      return image;
    }
  }
  ADD_FAILURE() << "the image did not end";
  return image;
}

// Reads every image of the sheet in the scanner to its end, the sides by turns.
inline void read_sheet(Engine& e) {
  std::set<std::uint8_t> open;
  for (const auto& [id, image] : e.state().scan.images) open.insert(id);
  for (int round = 0; !open.empty() && round < 100000; ++round) {
    for (auto it = open.begin(); it != open.end();) {
      const Read r = read(e, *it, 0x10000);
      it = ends_image(r) ? open.erase(it) : std::next(it);
    }
  }
  EXPECT_TRUE(open.empty());
}

struct ImageRead {
  Bytes bytes;
  std::pair<std::uint32_t, std::uint32_t> size;  // the image size record after its end
};
struct SheetRead {
  std::map<std::uint8_t, ImageRead> images;  // by window
  std::string front_info_at_start, back_info_at_start;
};
struct Job {
  std::vector<SheetRead> sheets;
  std::optional<Sense> end;  // the sense that ended the job
};

// Reads a job as a host does: the buffer status names the window with data,
// a read of at most `chunk` bytes takes it; a sheet begins when the device
// has fed one more. Ends at the first buffer status that is refused.
inline Job read_job(Engine& e, std::uint32_t chunk) {
  Job job;
  unsigned fed = e.state().scan.sheets;
  bool first = true;
  for (int step = 0; step < 1000000; ++step) {
    const Sent status = e.run("34 00 00 00 00 00 00 00 0C 00", 12);
    if (status.status != 0) {
      job.end = request_sense(e.scanner);
      return job;
    }
    const std::uint8_t window = status.data.at(4);
    if (get_be24(&status.data[9]) == 0) {
      ADD_FAILURE() << "the scanner waits for paper";
      return job;
    }
    if (first || e.state().scan.sheets != fed) {
      first = false;
      fed = e.state().scan.sheets;
      job.sheets.push_back({{}, side_info(e, 0x00), side_info(e, 0x80)});
    }
    const Read r = read(e, window, chunk);
    ImageRead& image = job.sheets.back().images[window];
    image.bytes.insert(image.bytes.end(), r.data.begin(), r.data.end());
    if (ends_image(r)) image.size = image_size(e, window);
  }
  ADD_FAILURE() << "the job did not end";
  return job;
}

}  // namespace fvvs::testing
