// The exported entry points against hostile callers: seeded random image,
// parameter and result records with extreme and lying fields (sides of 0, 1,
// 65535, 65536, unknown depths, headers that disagree with their records,
// image handles that are null, freed, too small or no global-memory handle at
// all, every step bit, versions just outside the accepted range), and global
// memory that runs out part-way. Every call must answer with a result code,
// leave the caller's records and blocks as they were when it fails, free
// nothing of the caller's, leave no block of its own behind, and hand back
// images whose records, headers and block sizes agree when it succeeds.
//
// Each case is built from its own seed (the base seed plus the case number),
// and the failure messages name the seed and describe the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/filters/dib.h"
#include "imaging/filters/img_flt_api.h"
#include "imaging/filters/pipeline.h"
#include "pal/globalmem/globalmem.h"
#include "pal/modules/modules.h"
#include "test_support.h"

namespace {

using fvtest_img::plain_params;

bool known_result(int rc) {
  return (rc >= 0 && rc <= 14) || (rc >= 16 && rc <= 20) || (rc >= 22 && rc <= 30) || rc == 32;
}

template <class T>
T pick(std::mt19937& rng, std::initializer_list<T> values) {
  std::uniform_int_distribution<std::size_t> index(0, values.size() - 1);
  return *(values.begin() + index(rng));
}

bool chance(std::mt19937& rng, double p) { return std::bernoulli_distribution(p)(rng); }

void fill_random(std::mt19937& rng, void* data, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(rng());
}

std::vector<std::byte> bytes_of(const void* data, std::size_t size) {
  const auto* start = static_cast<const std::byte*>(data);
  return {start, start + size};
}

// Blocks above this size are never built; records that would need one get a
// small block and must be refused.
constexpr std::uint64_t kLargestBlock = std::uint64_t{1} << 20;

// Who holds the page a hostile image record points at.
enum class Holder { Caller, Moveable, LockedMoveable, Fixed, TooSmall, Freed, Null, NotGlobal, MadeUp };
const char* holder_name(Holder h) {
  switch (h) {
    case Holder::Caller: return "caller's own buffer";
    case Holder::Moveable: return "movable block";
    case Holder::LockedMoveable: return "movable block the caller keeps locked";
    case Holder::Fixed: return "fixed block";
    case Holder::TooSmall: return "block too small";
    case Holder::Freed: return "freed handle";
    case Holder::Null: return "null handle";
    case Holder::NotGlobal: return "heap address, no handle";
    case Holder::MadeUp: return "made-up handle";
  }
  return "?";
}

// An image record of a hostile caller and the block behind it. The block is
// always as large as the record claims unless the record is one the library
// must refuse (unknown depth, a side out of range, a lying header, a handle
// that is too small or not a block at all).
class HostileImage {
 public:
  HostileImage(std::mt19937& rng, bool allowTooLarge = true) {
    const bool extreme = allowTooLarge && chance(rng, 0.35);
    std::uint32_t width, height;
    if (extreme) {
      width = pick<std::uint32_t>(rng, {0, 1, 2, 65535, 65536, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 33});
      height = pick<std::uint32_t>(rng, {0, 1, 3, 65535, 65536, 0xFFFFFFFFu, 5});
    } else {
      width = std::uniform_int_distribution<std::uint32_t>(1, 40)(rng);
      height = std::uniform_int_distribution<std::uint32_t>(1, 12)(rng);
    }
    const unsigned depth = chance(rng, 0.85) ? pick<unsigned>(rng, {1, 4, 8, 24})
                                             : pick<unsigned>(rng, {0, 2, 3, 16, 32, 48, 255});
    holder_ = chance(rng, 0.4) ? Holder::Caller
                               : pick<Holder>(rng, {Holder::Moveable, Holder::LockedMoveable, Holder::Fixed,
                                                    Holder::TooSmall, Holder::Freed, Holder::Null, Holder::NotGlobal,
                                                    Holder::MadeUp, Holder::Caller});
    const auto true_size = fvimg::image_block_size(width, height, depth, true);
    const bool buildable = true_size && *true_size <= kLargestBlock;
    std::uint64_t size = buildable ? *true_size : 1200;
    if (holder_ == Holder::TooSmall) size = std::uniform_int_distribution<std::uint64_t>(0, size - 1)(rng);
    block_.resize(static_cast<std::size_t>(std::max<std::uint64_t>(size, 1)));
    fill_random(rng, block_.data(), block_.size());

    fvimg::DibHeader header{};
    fill_random(rng, &header, sizeof header);  // fields the library does not read stay random
    header.biSize = 40;
    header.biWidth = static_cast<std::int32_t>(width);
    header.biHeight = static_cast<std::int32_t>(height);
    header.biBitCount = static_cast<std::uint16_t>(depth);
    // A header that lies about its size or its shape; always one when the
    // caller's own buffer is smaller than the record says.
    bool lie = chance(rng, 0.2) || (!buildable && holder_ == Holder::Caller);
    if (lie) {
      switch (rng() % 5) {
        case 0: header.biSize = pick<std::uint32_t>(rng, {0, 12, 39, 41, 108, 124, 0xFFFFFFFFu}); break;
        case 1: header.biWidth = static_cast<std::int32_t>(width + pick<std::uint32_t>(rng, {1, 0xFFFFFFFFu})); break;
        case 2: header.biHeight = -static_cast<std::int32_t>(height) - 1; break;
        case 3: header.biHeight = static_cast<std::int32_t>(height + 1); break;
        default: header.biBitCount = static_cast<std::uint16_t>(depth == 8 ? 24 : 8); break;
      }
    }
    if (block_.size() >= sizeof header) fvimg::write_header(block_.data(), header);

    info.dwWidth = width;
    info.dwHeight = height;
    info.bitsPixel = static_cast<std::uint8_t>(depth);
    info.dataDIB = chance(rng, 0.9) ? IMG_FLT_ON : pick<std::uint8_t>(rng, {0, 2, 255});
    info.dataUpDown = chance(rng, 0.9) ? pick<std::uint8_t>(rng, {IMG_FLT_UPDOWN_NORMAL, IMG_FLT_UPDOWN_TURNOVER})
                                       : pick<std::uint8_t>(rng, {2, 255});
    info.orderRGB = static_cast<std::uint8_t>(rng());
    info.inLineAlign = chance(rng, 0.9) ? IMG_FLT_MEM_BNDRY32 : pick<std::uint8_t>(rng, {0, 8, 16, 64});
    info.outLineAlign = chance(rng, 0.9) ? IMG_FLT_MEM_BNDRY32 : pick<std::uint8_t>(rng, {0, 8, 16, 64});
    info.imgDpiX = pick<std::uint32_t>(rng, {0, 1, 200, 300, 600, 65535, 0xFFFFFFFFu});
    info.imgDpiY = pick<std::uint32_t>(rng, {0, 1, 200, 300, 600, 65535, 0xFFFFFFFFu});
    info.lineLength = static_cast<std::uint32_t>(rng());
    fill_random(rng, info.reserved, sizeof info.reserved);

    switch (holder_) {
      case Holder::Caller:
        info.outBuffKind = chance(rng, 0.8) ? IMG_FLT_MEMAREA_ORGN : pick<std::uint8_t>(rng, {2, 7, 255});
        info.pOrgImg = chance(rng, 0.95) ? block_.data() : nullptr;
        info.hOutBuff = chance(rng, 0.5) ? nullptr : reinterpret_cast<void*>(std::uintptr_t{0xBAD0});
        break;
      case Holder::Moveable:
      case Holder::LockedMoveable:
      case Holder::Fixed:
      case Holder::TooSmall:
      case Holder::Freed: {
        handle_ = GlobalAlloc(holder_ == Holder::Fixed ? GMEM_FIXED : GMEM_MOVEABLE, static_cast<SIZE_T>(size));
        std::memcpy(GlobalLock(handle_), block_.data(), static_cast<std::size_t>(size));
        GlobalUnlock(handle_);
        if (holder_ == Holder::LockedMoveable) GlobalLock(handle_);
        if (holder_ == Holder::Freed) {
          GlobalFree(handle_);
          info.hOutBuff = handle_;
          handle_ = nullptr;
        } else {
          info.hOutBuff = handle_;
        }
        break;
      }
      case Holder::Null: info.hOutBuff = nullptr; break;
      case Holder::NotGlobal: info.hOutBuff = block_.data(); break;
      case Holder::MadeUp:
        info.hOutBuff = reinterpret_cast<void*>(
            pick<std::uintptr_t>(rng, {1, 2, 0xFFFFFFFF, ~std::uintptr_t{0}, std::uintptr_t{rng()} << 20 | 2}));
        break;
    }
    if (holder_ != Holder::Caller) {
      info.outBuffKind = IMG_FLT_MEMAREA_NEW;
      // The original image of a record with a NEW block is not the current one.
      info.pOrgImg = chance(rng, 0.5) ? nullptr : sentinel_;
    }
    lock_count_ = handle_ ? GlobalFlags(handle_) & GMEM_LOCKCOUNT : 0;

    std::ostringstream d;
    d << "image " << width << "x" << height << "x" << depth << " in " << holder_name(holder_) << " of " << size
      << " bytes (block for the record: " << (true_size ? std::to_string(*true_size) : std::string("none"))
      << "), header biSize " << header.biSize << " " << header.biWidth << "x" << header.biHeight << "x"
      << header.biBitCount << ", dataDIB " << int(info.dataDIB) << ", upDown " << int(info.dataUpDown)
      << ", align " << int(info.inLineAlign) << "/" << int(info.outLineAlign) << ", outBuffKind "
      << int(info.outBuffKind) << ", dpi " << info.imgDpiX << "/" << info.imgDpiY;
    description = d.str();
    record_ = info;
    contents_ = contents();
  }
  ~HostileImage() {
    if (handle_) {
      while (GlobalFlags(handle_) & GMEM_LOCKCOUNT) GlobalUnlock(handle_);
      GlobalFree(handle_);
    }
  }
  HostileImage(const HostileImage&) = delete;
  HostileImage& operator=(const HostileImage&) = delete;

  // The bytes of the caller's page as they are now.
  std::vector<std::byte> contents() const {
    if (!handle_) return block_;
    const SIZE_T size = GlobalSize(handle_);
    std::vector<std::byte> out = bytes_of(GlobalLock(handle_), size);
    GlobalUnlock(handle_);
    return out;
  }

  // Record, page and handle exactly as the caller made them.
  void expect_untouched(const std::string& where) const {
    EXPECT_EQ(bytes_of(&info, sizeof info), bytes_of(&record_, sizeof record_)) << where << ": image record changed";
    if (handle_) {
      ASSERT_NE(GlobalFlags(handle_), GMEM_INVALID_HANDLE) << where << ": the caller's block was freed";
      EXPECT_EQ(GlobalFlags(handle_) & GMEM_LOCKCOUNT, lock_count_) << where << ": lock count of the caller's block";
    }
    EXPECT_TRUE(contents() == contents_) << where << ": the caller's page changed";
  }
  // The page the caller handed in, header, palette and lines.
  const std::vector<std::byte>& original_contents() const { return contents_; }
  const QDL_IMG_INF& original_record() const { return record_; }
  HGLOBAL caller_handle() const { return handle_; }

  QDL_IMG_INF info{};
  std::string description;

 private:
  Holder holder_;
  std::vector<std::byte> block_;
  HGLOBAL handle_ = nullptr;
  UINT lock_count_ = 0;
  QDL_IMG_INF record_{};
  std::vector<std::byte> contents_;
  alignas(8) unsigned char sentinel_[16] = {};
};

// A parameter record: a plain one with a few switches set, or random bytes
// throughout; pointer fields are null (the library cannot check a pointer).
QDL_IMG_FILTER_PARAM hostile_params(std::mt19937& rng, std::string& description) {
  const std::uint16_t version = pick<std::uint16_t>(rng, {0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 11, 11, 12, 0xFFFF});
  QDL_IMG_FILTER_PARAM p = plain_params(version);
  std::ostringstream d;
  d << "params verNo " << version;
  if (chance(rng, 0.15)) {
    fill_random(rng, &p, sizeof p);
    d << " random bytes";
  } else {
    const int switches = static_cast<int>(rng() % 4);
    for (int i = 0; i < switches; ++i) {
      const unsigned v = rng() & 0xFF;
      switch (rng() % 16) {
        case 0: p.binaryMode = static_cast<std::uint8_t>(v % 8 == 0 ? IMG_FLT_BINARY_OFF : v); d << " binaryMode " << v; break;
        case 1: p.gamma = static_cast<std::uint8_t>(v % 5); d << " gamma " << v % 5; break;
        case 2: p.colortoGray = pick<std::uint8_t>(rng, {4, 8, 3}); d << " colortoGray"; break;
        case 3: p.whiteLevel = 1; d << " whiteLevel"; break;
        case 4: p.noise_matrix = static_cast<std::uint16_t>(v % 7); d << " noise " << v % 7; break;
        case 5: p.invert = 1; d << " invert"; break;
        case 6: p.saturation = static_cast<std::uint8_t>(v); d << " saturation " << v; break;
        case 7: p.chgResolution = pick<std::uint16_t>(rng, {1, 150, 300, 1200, 0xFFFF}); d << " chgResolution"; break;
        case 8: p.mtf = static_cast<std::uint8_t>(v); d << " mtf " << v; break;
        case 9: p.deskew = pick<std::uint8_t>(rng, {1, 2, 255}); d << " deskew"; break;
        case 10: p.crop = pick<std::uint8_t>(rng, {1, 2, 3, 255}); d << " crop"; break;
        case 11: p.flip_H = 1; d << " flip_H"; break;
        case 12: p.rotAngle = pick<std::uint16_t>(rng, {9000, 18000, 35999, 36000, 0xFFFF}); d << " rotAngle " << p.rotAngle; break;
        case 13:
          p.autoOrient = 1;
          p.autoAngle = pick<std::uint16_t>(rng, {0, 9000, 65535});
          p.ocrLcId = pick<std::uint32_t>(rng, {0, 0x409, 0x411, 0xFFFFFFFF});
          d << " autoOrient";
          break;
        case 14: p.subArea2.enable = 1; p.subArea2.gamma = v; d << " subArea2 gamma " << v; break;
        default: p.holeRemoval = 1; p.backUniform = static_cast<std::uint8_t>(v); d << " holes, backUniform " << v; break;
      }
    }
  }
  for (IMG_FLT_SUBAREA* area : {&p.subArea1, &p.subArea2, &p.subArea3}) area->customDither = nullptr;
  p.SuperImpose.string = nullptr;
  p.SuperImpose.fontName = nullptr;
  p.pDthPrmTbl = nullptr;
  p.customDither = nullptr;
  p.reserved2120[0] = p.reserved2120[1] = nullptr;
  description = d.str();
  return p;
}

// A parameter record may change only in the fields the steps write out and,
// below version 2, in the two fields the pipeline clears.
void expect_params_kept(const QDL_IMG_FILTER_PARAM& before, QDL_IMG_FILTER_PARAM after, const std::string& where) {
  after.deskewAngle = before.deskewAngle;
  after.deskewShear = before.deskewShear;
  after.cropSquare = before.cropSquare;
  after.autoAngle = before.autoAngle;
  after.ocrError = before.ocrError;
  if (before.verNo < 2) {
    if (after.fixedPosition == 0) after.fixedPosition = before.fixedPosition;
    if (after.contrast == 0) after.contrast = before.contrast;
  }
  EXPECT_EQ(bytes_of(&after, sizeof after), bytes_of(&before, sizeof before)) << where << ": parameter record changed";
}

// A successful call's image: record, header and block agree. Frees a new
// block the library handed over (the caller's duty) and answers whether the
// image is still the caller's.
void expect_consistent_result(QDL_IMG_INF& image, HGLOBAL callerHandle, const std::string& where) {
  if (image.outBuffKind != IMG_FLT_MEMAREA_NEW) {
    ASSERT_NE(image.pOrgImg, nullptr) << where;
    const fvimg::DibHeader header = fvimg::read_header(image.pOrgImg);
    EXPECT_EQ(header.biWidth, static_cast<std::int64_t>(image.dwWidth)) << where;
    EXPECT_EQ(header.biHeight, static_cast<std::int64_t>(image.dwHeight)) << where;
    EXPECT_EQ(header.biBitCount, image.bitsPixel) << where;
    return;
  }
  const auto needed = fvimg::image_block_size(image.dwWidth, image.dwHeight, image.bitsPixel, true);
  ASSERT_TRUE(needed) << where << ": returned image of unsupported shape";
  ASSERT_GE(GlobalSize(image.hOutBuff), *needed) << where << ": returned block smaller than its record";
  const fvimg::DibHeader header = fvimg::read_header(GlobalLock(image.hOutBuff));
  GlobalUnlock(image.hOutBuff);
  EXPECT_EQ(header.biSize, 40u) << where;
  EXPECT_EQ(header.biWidth, static_cast<std::int64_t>(image.dwWidth)) << where;
  EXPECT_EQ(header.biHeight, static_cast<std::int64_t>(image.dwHeight)) << where;
  EXPECT_EQ(header.biBitCount, image.bitsPixel) << where;
  if (image.hOutBuff != callerHandle) {
    EXPECT_EQ(GlobalFree(image.hOutBuff), nullptr) << where;
    image.hOutBuff = nullptr;
  }
}

// After some cases global memory runs out part-way through the call.
long hostile_memory(std::mt19937& rng, std::ostringstream& d) {
  if (!chance(rng, 0.2)) return -1;
  const long after = static_cast<long>(rng() % 4);
  d << ", global memory fails after " << after << " allocations";
  return after;
}

class EntryRobustness : public fvtest_img::StartedLibraryTest {
 protected:
  // Runs one call with the memory limit of the case and checks that it
  // answered with a result code.
  template <class Call>
  int run(long failAfter, const std::string& where, Call call) {
    pal::global_fail_allocations_after(failAfter);
    const int rc = call();
    pal::global_fail_allocations_after(-1);
    EXPECT_TRUE(known_result(rc)) << where << ": answer " << rc;
    return rc;
  }
};

// True when the record asks for a step that works on the caller's page in
// place (speck removal, deskew, crop, resolution change, sharpening, colour,
// tone, binarisation, paper colour, invert, mirror): such a step keeps what it
// did when a later step fails, and changes the page when the call succeeds.
bool asks_in_place_step(const QDL_IMG_FILTER_PARAM& p) {
  auto set = [](std::uint8_t v) { return v != 0 && v != 128; };
  return p.noise_matrix != 0 || p.deskew != IMG_FLT_OFF || p.crop != IMG_FLT_OFF ||
         (p.verNo >= 6 && p.chgResolution != 0) || p.mtf != 0 || p.binaryMode != IMG_FLT_BINARY_OFF ||
         p.gamma != 0 || set(p.bright) || set(p.contrast) || p.invert == 1 || p.flip_H == 1 || set(p.saturation) ||
         p.colortoGray != 0 || p.whiteLevel == 1 || (p.verNo >= 6 && p.backUniform != 0) ||
         (p.verNo >= 10 && p.optimalGray != 0) || p.subArea1.enable == 1 || p.subArea2.enable == 1 ||
         p.subArea3.enable == 1 || p.autoBorder == 1 || p.autoBdrRmvl == 1 || p.holeRemoval == 1 ||
         p.fixedMargin == 1 || p.borderInterval != 0;
}

constexpr std::uint32_t kBaseSeed = 0x5EED0000u;
constexpr int kCases = 1500;

std::string where_of(std::uint32_t seed, const std::string& what) {
  std::ostringstream s;
  s << "seed " << seed << ": " << what;
  return s.str();
}

TEST_F(EntryRobustness, ParameterCheckWithEveryStepMaskChangesNothing) {
  for (int i = 0; i < kCases; ++i) {
    const std::uint32_t seed = kBaseSeed + 0x10000u + static_cast<std::uint32_t>(i);
    std::mt19937 rng(seed);
    HostileImage image(rng);
    std::string param_text;
    QDL_IMG_FILTER_PARAM p = hostile_params(rng, param_text);
    const QDL_IMG_FILTER_PARAM before = p;
    const int mask = chance(rng, 0.5) ? static_cast<int>(1u << (rng() % 32))
                                      : pick<int>(rng, {0, -1, 0xCFFFFF, 0xDFFFFF, 0x800007, 0x6FFFF8,
                                                        static_cast<int>(rng())});
    const bool null_param = chance(rng, 0.03);
    const std::string where = where_of(seed, image.description + "; " + param_text + "; mask " + std::to_string(mask) +
                                                 (null_param ? "; null params" : ""));
    const std::size_t live = pal::global_live_block_count();
    const int rc = run(-1, where, [&] { return api_.check(&image.info, null_param ? nullptr : &p, mask); });
    if (null_param) {
      EXPECT_NE(rc, 0) << where;
    }
    image.expect_untouched(where);
    expect_params_kept(before, p, where);
    EXPECT_EQ(pal::global_live_block_count(), live) << where;
    if (HasFailure()) return;
  }
}

TEST_F(EntryRobustness, ExecuteKeepsTheCallersRecordsOnFailureAndHandsBackConsistentImages) {
  for (int i = 0; i < kCases; ++i) {
    const std::uint32_t seed = kBaseSeed + 0x20000u + static_cast<std::uint32_t>(i);
    std::mt19937 rng(seed);
    HostileImage image(rng);
    std::string param_text;
    QDL_IMG_FILTER_PARAM p = hostile_params(rng, param_text);
    const QDL_IMG_FILTER_PARAM before = p;
    std::ostringstream d;
    d << image.description << "; " << param_text;
    const long fail_after = hostile_memory(rng, d);
    const std::string where = where_of(seed, d.str());
    const std::size_t live = pal::global_live_block_count();
    const int rc = run(fail_after, where, [&] { return api_.execute(&image.info, &p); });
    const bool in_place = asks_in_place_step(before);
    if (rc != 0 && !in_place) {
      image.expect_untouched(where);
      expect_params_kept(before, p, where);
    } else if (rc != 0) {
      // A step done before the failure stays; a record it changed must
      // still describe its block.
      const QDL_IMG_INF& original = image.original_record();
      if (std::memcmp(&image.info, &original, sizeof original) != 0) {
        expect_consistent_result(image.info, image.caller_handle(), where);
      }
      expect_params_kept(before, p, where);
    } else {
      // Judged before the check below frees a new block and clears its handle.
      const bool made_new =
          image.info.outBuffKind == IMG_FLT_MEMAREA_NEW && image.info.hOutBuff != image.caller_handle();
      expect_consistent_result(image.info, image.caller_handle(), where);
      if (!in_place && !made_new) {
        // Nothing in this call made a new image: the page is the caller's and
        // comes back in its own line order.
        EXPECT_TRUE(image.contents() == image.original_contents()) << where << ": page changed";
      }
    }
    EXPECT_EQ(pal::global_live_block_count(), live) << where << ": answer " << rc;
    if (HasFailure()) return;
  }
}

TEST_F(EntryRobustness, ColourDecisionEntryKeepsEveryRecordOnFailure) {
  for (int i = 0; i < kCases; ++i) {
    const std::uint32_t seed = kBaseSeed + 0x30000u + static_cast<std::uint32_t>(i);
    std::mt19937 rng(seed);
    HostileImage image(rng);
    std::string mono_text, colour_text;
    QDL_IMG_FILTER_PARAM mono = hostile_params(rng, mono_text);
    QDL_IMG_FILTER_PARAM colour = hostile_params(rng, colour_text);
    const QDL_IMG_FILTER_PARAM mono_before = mono, colour_before = colour;
    DISTIN_CLBW distin;
    DISTIN_CLBW_RESULT result;
    fill_random(rng, &distin, sizeof distin);
    fill_random(rng, &result, sizeof result);
    const DISTIN_CLBW distin_before = distin;
    const DISTIN_CLBW_RESULT result_before = result;
    const bool same_record = chance(rng, 0.1);
    const unsigned missing = chance(rng, 0.1) ? 1 + rng() % 4 : 0;  // which record is left out
    std::ostringstream d;
    d << image.description << "; mono " << mono_text << "; colour " << (same_record ? "the mono record" : colour_text)
      << "; distin colorRatio " << distin.colorRatio << "; missing record " << missing;
    const long fail_after = hostile_memory(rng, d);
    const std::string where = where_of(seed, d.str());
    const std::size_t live = pal::global_live_block_count();
    QDL_IMG_FILTER_PARAM* colour_ptr = same_record ? &mono : &colour;
    const int rc = run(fail_after, where, [&] {
      return api_.execute_clbw(&image.info, missing == 1 ? nullptr : &mono, missing == 2 ? nullptr : colour_ptr,
                               missing == 3 ? nullptr : &distin, missing == 4 ? nullptr : &result);
    });
    if (missing) {
      EXPECT_NE(rc, 0) << where;
    }
    if (rc != 0) {
      if (!asks_in_place_step(mono_before)) image.expect_untouched(where);
      expect_params_kept(mono_before, mono, where + " (mono)");
      if (!same_record) expect_params_kept(colour_before, colour, where + " (colour)");
      EXPECT_EQ(bytes_of(&result, sizeof result), bytes_of(&result_before, sizeof result_before))
          << where << ": decision result changed";
    } else {
      expect_consistent_result(image.info, image.caller_handle(), where);
    }
    EXPECT_EQ(bytes_of(&distin, sizeof distin), bytes_of(&distin_before, sizeof distin_before)) << where;
    EXPECT_EQ(pal::global_live_block_count(), live) << where << ": answer " << rc;
    if (HasFailure()) return;
  }
}

TEST_F(EntryRobustness, MultiFreesEverythingOnFailureAndHandsOverConsistentCopies) {
  for (int i = 0; i < kCases; ++i) {
    const std::uint32_t seed = kBaseSeed + 0x40000u + static_cast<std::uint32_t>(i);
    std::mt19937 rng(seed);
    HostileImage image(rng);
    const std::uint16_t count = chance(rng, 0.8) ? static_cast<std::uint16_t>(1 + rng() % 4)
                                                 : pick<std::uint16_t>(rng, {0, 5, 9});
    const std::size_t slots = std::max<std::size_t>(count, 1);
    std::ostringstream d;
    d << image.description << "; count " << count;
    std::vector<QDL_IMG_FILTER_PARAM> params(slots);
    std::vector<QDL_IMG_FILTER_PARAM*> param_ptrs(slots);
    for (std::size_t b = 0; b < slots; ++b) {
      std::string text;
      params[b] = hostile_params(rng, text);
      param_ptrs[b] = chance(rng, 0.3) ? nullptr : &params[b];
      d << "; output " << b << " " << (param_ptrs[b] ? text : std::string("no params"));
    }
    const std::vector<QDL_IMG_FILTER_PARAM> params_before = params;
    std::vector<CIM_INFO> cims(slots);
    std::vector<CIM_INFO*> cim_ptrs(slots);
    for (std::size_t b = 0; b < slots; ++b) {
      if (chance(rng, 0.5)) {
        std::memset(&cims[b], 0, sizeof cims[b]);
      } else {
        fill_random(rng, &cims[b], sizeof cims[b]);
      }
      cims[b].pOutRect = nullptr;
      cim_ptrs[b] = chance(rng, 0.05) ? nullptr : &cims[b];
      d << "; cim " << b << (cim_ptrs[b] ? " mngKind " + std::to_string(cims[b].mngKind) : std::string(" null"));
    }
    const std::vector<CIM_INFO> cims_before = cims;
    // The output records arrive with garbage, and one of them names a block
    // of the caller's that the library must not free.
    HGLOBAL callers_block = GlobalAlloc(GMEM_MOVEABLE, 16);
    std::vector<QDL_IMG_INF> outputs(slots);
    for (QDL_IMG_INF& output : outputs) fill_random(rng, &output, sizeof output);
    outputs[0].hOutBuff = callers_block;
    const std::vector<QDL_IMG_INF> outputs_before = outputs;
    const bool null_params = chance(rng, 0.03), null_cims = chance(rng, 0.03), null_outputs = chance(rng, 0.03);
    if (null_params || null_cims || null_outputs) d << "; a null array";
    const long fail_after = hostile_memory(rng, d);
    const std::string where = where_of(seed, d.str());
    const std::size_t live = pal::global_live_block_count();

    const int rc = run(fail_after, where, [&] {
      return api_.execute_multi(&image.info, null_params ? nullptr : param_ptrs.data(),
                                null_cims ? nullptr : cim_ptrs.data(), null_outputs ? nullptr : outputs.data(), count);
    });
    EXPECT_NE(GlobalFlags(callers_block), GMEM_INVALID_HANDLE) << where << ": the caller's block was freed";
    // The common steps (deskew, crop, specks) work on the input in place.
    const bool input_in_place = !null_params && param_ptrs[0] && asks_in_place_step(params_before[0]);
    if (rc != 0) {
      if (!input_in_place) image.expect_untouched(where);
      // Outputs stay as they came, or are all cleared; none holds a block.
      for (std::size_t b = 0; b < slots; ++b) {
        const bool kept = bytes_of(&outputs[b], sizeof outputs[b]) == bytes_of(&outputs_before[b], sizeof outputs[b]);
        EXPECT_TRUE(kept || (outputs[b].pOrgImg == nullptr && outputs[b].hOutBuff == nullptr))
            << where << ": output " << b << " after a failure";
      }
      for (std::size_t b = 0; b < slots; ++b) {
        expect_params_kept(params_before[b], params[b], where + " (output " + std::to_string(b) + ")");
      }
    } else {
      ASSERT_GT(count, 0) << where;
      if (!input_in_place) image.expect_untouched(where);
      const std::vector<std::byte> input = image.original_contents();
      const QDL_IMG_INF& in = image.original_record();
      for (std::uint16_t b = 0; b < count; ++b) {
        const std::string out_where = where + " (output " + std::to_string(b) + ")";
        QDL_IMG_INF& output = outputs[b];
        ASSERT_EQ(output.outBuffKind, IMG_FLT_MEMAREA_NEW) << out_where;
        ASSERT_NE(output.hOutBuff, callers_block) << out_where;
        ASSERT_NE(output.hOutBuff, image.caller_handle()) << out_where;
        const auto needed = fvimg::image_block_size(output.dwWidth, output.dwHeight, output.bitsPixel, true);
        ASSERT_TRUE(needed) << out_where;
        // A pixel step may have made the page smaller inside its copy.
        const bool ran = param_ptrs[b] && (asks_in_place_step(params_before[b]) || fvimg::rotation_angle(params[b]) != 0);
        if (ran) {
          EXPECT_GE(GlobalSize(output.hOutBuff), *needed) << out_where;
        } else {
          EXPECT_EQ(GlobalSize(output.hOutBuff), *needed) << out_where;
        }
        if (input_in_place) {
          expect_consistent_result(output, nullptr, out_where);
          continue;
        }
        // Nothing ran on the copy in this build's successful calls: it is the
        // input's page, lines in the input's order.
        EXPECT_EQ(output.dwWidth, in.dwWidth) << out_where;
        EXPECT_EQ(output.dwHeight, in.dwHeight) << out_where;
        const std::vector<std::byte> copy = bytes_of(GlobalLock(output.hOutBuff), GlobalSize(output.hOutBuff));
        GlobalUnlock(output.hOutBuff);
        if (!ran) {
          EXPECT_TRUE(copy.size() <= input.size() && std::equal(copy.begin(), copy.end(), input.begin()))
              << out_where << ": the copy differs from the input";
        }
        expect_consistent_result(output, nullptr, out_where);
      }
    }
    for (std::size_t b = 0; b < slots; ++b) {
      CIM_INFO after = cims[b];
      after.outJudgedClNo = cims_before[b].outJudgedClNo;  // the judgement's out-field
      EXPECT_EQ(bytes_of(&after, sizeof after), bytes_of(&cims_before[b], sizeof after)) << where << " (cim " << b << ")";
    }
    GlobalFree(callers_block);
    EXPECT_EQ(pal::global_live_block_count(), live - 1) << where << ": answer " << rc;
    if (HasFailure()) return;
  }
}

// A turned-over page is flipped with a one-line work block on the way in; the
// flip on the way out must not need memory, or a call that runs out of it
// there leaves the caller's page upside down (and a call that did nothing
// fails).
TEST_F(EntryRobustness, TurnedOverPageComesBackUprightWhenMemoryRunsOutAfterTheFirstFlip) {
  for (const bool in_new_block : {false, true}) {
    SCOPED_TRACE(in_new_block ? "page in a movable block" : "page in the caller's buffer");
    fvtest_img::TestPage page(13, 4, 8, true);
    const std::vector<std::byte> stored = page.pixel_bytes();
    HGLOBAL handle = nullptr;
    if (in_new_block) {
      handle = GlobalAlloc(GMEM_MOVEABLE, page.block.size());
      std::memcpy(GlobalLock(handle), page.block.data(), page.block.size());
      GlobalUnlock(handle);
      page.info.outBuffKind = IMG_FLT_MEMAREA_NEW;
      page.info.hOutBuff = handle;
    }
    auto lines = [&] {
      if (!handle) return page.pixel_bytes();
      std::vector<std::byte> out = fvtest_img::lines_of(GlobalLock(handle), page.info);
      GlobalUnlock(handle);
      return out;
    };
    QDL_IMG_FILTER_PARAM p = plain_params();
    pal::global_fail_allocations_after(1);
    EXPECT_EQ(api_.execute(&page.info, &p), 0);
    EXPECT_EQ(lines(), stored);

    QDL_IMG_FILTER_PARAM colour = plain_params();
    DISTIN_CLBW distin{};
    DISTIN_CLBW_RESULT result{};
    pal::global_fail_allocations_after(1);
    // The decision refuses a grey page, after the flip on the way in.
    EXPECT_EQ(api_.execute_clbw(&page.info, &p, &colour, &distin, &result), IMG_FLT_RC_RECORD);
    EXPECT_EQ(lines(), stored);

    // The second allocation is the first output's copy.
    std::vector<QDL_IMG_INF> outputs(2);
    std::vector<CIM_INFO> cims(2);
    QDL_IMG_FILTER_PARAM* params[2] = {nullptr, nullptr};
    CIM_INFO* cim_ptrs[2] = {&cims[0], &cims[1]};
    pal::global_fail_allocations_after(1);
    EXPECT_EQ(api_.execute_multi(&page.info, params, cim_ptrs, outputs.data(), 2), IMG_FLT_RC_NO_MEMORY);
    pal::global_fail_allocations_after(-1);
    EXPECT_EQ(lines(), stored);
    if (handle) GlobalFree(handle);
  }
}

// Output records that overlap the input record: the library clears and
// fills the outputs while it still reads the input, so such a call is refused
// before anything changes.
TEST_F(EntryRobustness, MultiRefusesOutputsThatOverlapTheInput) {
  fvtest_img::TestPage page(13, 4, 8);
  std::vector<QDL_IMG_INF> records(3);
  std::vector<CIM_INFO> cims(3);
  QDL_IMG_FILTER_PARAM* params[3] = {nullptr, nullptr, nullptr};
  CIM_INFO* cim_ptrs[3] = {&cims[0], &cims[1], &cims[2]};
  for (std::size_t at : {0u, 1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "input is output " << at);
    records[at] = page.info;
    const QDL_IMG_INF before = records[at];
    const std::size_t live = pal::global_live_block_count();
    EXPECT_EQ(api_.execute_multi(&records[at], params, cim_ptrs, records.data(), 3), IMG_FLT_RC_RECORD);
    EXPECT_EQ(bytes_of(&records[at], sizeof before), bytes_of(&before, sizeof before));
    EXPECT_EQ(pal::global_live_block_count(), live);
  }
  // Records side by side that do not overlap are fine.
  records[0] = page.info;
  ASSERT_EQ(api_.execute_multi(&records[0], params, cim_ptrs, records.data() + 1, 2), 0);
  for (std::size_t b : {1u, 2u}) EXPECT_EQ(GlobalFree(records[b].hOutBuff), nullptr);
}

// Interface versions around the accepted ones: 9 and above start a use, 8
// and below are refused with 11 and no flag; the wait step wants 10 or more.
// A refused start takes nothing, and the library still runs its calls.
TEST_F(EntryRobustness, VersionsJustOutsideTheAcceptedRangeAreRefused) {
  struct Case {
    std::uint16_t version;
    int init, wait;
  };
  const Case cases[] = {{0, 11, 11}, {1, 11, 11}, {8, 11, 11}, {9, 0, 11},
                        {10, 0, 0},  {11, 0, 0},  {12, 0, 0},  {0xFFFF, 0, 0}};
  for (const Case& c : cases) {
    std::mt19937 rng(kBaseSeed + c.version);
    SCOPED_TRACE(testing::Message() << "verNo " << c.version);
    const std::size_t live = pal::global_live_block_count();
    QDL_INIT_INF info;
    fill_random(rng, &info, sizeof info);
    info.verNo = c.version;
    info.useICM = 0;
    info.flags &= ~QDL_INIT_FLAG_OCR_ENGINE;
    EXPECT_EQ(api_.initialize(&info), c.init);
    if (c.init != 0) {
      EXPECT_EQ(info.flags, 0u);
    }
    EXPECT_EQ(api_.wait(&info), c.wait);
    if (c.init == 0) {
      EXPECT_EQ(api_.terminate(), 0);
    }
    EXPECT_EQ(pal::global_live_block_count(), live);
  }
  // The fixture's own use goes on.
  QDL_INIT_INF info{};
  info.verNo = 11;
  ASSERT_EQ(api_.initialize(&info), 0);
  fvtest_img::TestPage page(13, 3, 8, true);
  const std::vector<std::byte> stored = page.pixel_bytes();
  QDL_IMG_FILTER_PARAM p = plain_params();
  EXPECT_EQ(api_.execute(&page.info, &p), 0);
  EXPECT_EQ(page.pixel_bytes(), stored);
  EXPECT_EQ(api_.initialize(nullptr), IMG_FLT_RC_RECORD);
  EXPECT_EQ(api_.wait(nullptr), IMG_FLT_RC_RECORD);
  EXPECT_EQ(api_.terminate(), 0);
}

}  // namespace
