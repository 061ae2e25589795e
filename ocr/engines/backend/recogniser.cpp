/*
 * Runs Tesseract on page images and turns its answers into plain records of symbols, lines, layout
 * blocks and text turns. Recognition, layout and orientation all ask recogniser() for the calling
 * thread's instance, which is loaded on first use from the folder find_traineddata reports and
 * then kept by name. They set the page mode, the image and the resolution in that order, copy what
 * they need out of the instance and clear it for the next call. The last image judged for
 * orientation is also kept per thread, so release_thread must run on the thread whose data should
 * go.
 */
#include "ocr/engines/backend/recogniser.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <map>
#include <memory>
#include <thread>

#include "ocr/engines/backend/bit_image.h"
#include "ocr/engines/backend/text_codes.h"
#include "ocr/engines/backend/vertical_boxes.h"

namespace fvocr {
namespace {

constexpr const char* kSystemTessdata[] = {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata"};

// lstat looks at the path itself, so a symbolic link does not count as a regular file, even when
// its target is one.
bool regular_file(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The name becomes part of a file path. With only lower-case letters and underscores it can hold
// no slash or dot, so it cannot lead out of the tessdata folder; "jpn_vert" passes, "../eng" does
// not.
bool plain_language_name(const std::string& language) {
  if (language.empty() || language.size() > 16) return false;
  for (char c : language) {
    if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  }
  return true;
}

// The last image the orientation detection judged, with its answer.
struct JudgedTurn {
  // A copy owned by this record, empty until a detection has run. An image with an empty turn
  // means the detection ran and was not sure, and that answer is reused too.
  PixPtr image;
  std::optional<int> turn;
};

// One thread's recognisers, keyed by the traineddata name.
struct ThreadSet {
  std::thread::id owner = std::this_thread::get_id();
  std::map<std::string, std::unique_ptr<tesseract::TessBaseAPI>> byName;
  // Names that could not be loaded, so that later calls fail at once instead of searching and
  // starting Tesseract again.
  std::map<std::string, bool> failed;
  JudgedTurn lastTurn;
};

ThreadSet& thread_set() {
  thread_local ThreadSet set;
  return set;
}

// Falls back to the plain language when no vertical data are found, so vertical writing still
// works with the horizontal model. The search looks at the disk on each vertical call.
std::string model_name(const std::string& language, Writing writing) {
  if (writing == Writing::Vertical) {
    const std::string vertical = language + "_vert";
    if (find_traineddata(vertical)) return vertical;
  }
  return language;
}

// The thread's set owns the result, which stays valid until release_thread. The key is the name
// alone, so the engine mode counts only when a name is first loaded.
tesseract::TessBaseAPI* recogniser(const std::string& name, tesseract::OcrEngineMode engine = tesseract::OEM_LSTM_ONLY) {
  ThreadSet& set = thread_set();
  if (auto it = set.byName.find(name); it != set.byName.end()) return it->second.get();
  if (set.failed.count(name)) return nullptr;
  const std::optional<std::string> folder = find_traineddata(name);
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  // The folder is given explicitly, so the environment never chooses it;
  // no user words, patterns or configs are read.
  if (!folder || api->Init(folder->c_str(), name.c_str(), engine) != 0) {
    // The failure sticks: data installed later are not noticed by this thread until release_thread
    // clears the list.
    set.failed[name] = true;
    return nullptr;
  }
  api->SetVariable("debug_file", "/dev/null");
  tesseract::TessBaseAPI* raw = api.get();
  set.byName.emplace(name, std::move(api));
  return raw;
}

// Lives on the stack of recognise for the length of one Recognize call and carries the caller's
// check through Tesseract's untyped pointer.
struct CancelBridge {
  const CancelCheck* check = nullptr;
  bool fired = false;
};

bool cancel_trampoline(void* data, int) {
  auto* bridge = static_cast<CancelBridge*>(data);
  // Once the check has said stop, the answer stays stop and the check is not called again, even if
  // it would now return false.
  if (bridge->fired) return true;
  if (bridge->check && *bridge->check && (*bridge->check)()) bridge->fired = true;
  return bridge->fired;
}

}  // namespace

std::vector<std::string> traineddata_folders() {
  std::vector<std::string> folders;
  Dl_info info{};
  // dladdr names the loaded object that holds this very function, so /opt/a/lib/libx.so gives
  // /opt/a/lib/tessdata. A relative name is passed over, since it would depend on the working
  // directory.
  if (dladdr(reinterpret_cast<void*>(&traineddata_folders), &info) && info.dli_fname) {
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && path[0] == '/') folders.push_back(path.substr(0, slash) + "/tessdata");
  }
  for (const char* folder : kSystemTessdata) folders.emplace_back(folder);
  return folders;
}

// The first folder with the file wins, so data beside the library take precedence over the
// system's. The folder is returned, not the file, because Init builds the file name itself.
std::optional<std::string> find_traineddata(const std::string& language) {
  if (!plain_language_name(language)) return std::nullopt;
  for (const std::string& folder : traineddata_folders()) {
    if (regular_file(folder + "/" + language + ".traineddata")) return folder;
  }
  return std::nullopt;
}

std::optional<std::string> language_of_locale(unsigned lcid) {
  switch (lcid) {
    case 1031: return "deu";
    case 1033: return "eng";
    case 1034: return "spa";
    case 1036: return "fra";
    case 1040: return "ita";
    case 1041: return "jpn";
    case 1046: return "por";
    default: return std::nullopt;
  }
}

bool Recognisers::ready(const std::string& language, Writing writing) {
  return recogniser(model_name(language, writing)) != nullptr;
}

RecogniseResult Recognisers::recognise(Pix* image, int dpi, const std::string& language, Writing writing,
                                       Shape shape, const CancelCheck& cancel, bool alternatives) {
  RecogniseResult result;
  tesseract::TessBaseAPI* api = recogniser(model_name(language, writing));
  if (!api || !image) return result;
  using tesseract::PageSegMode;
  // Word overrides the writing direction, while Line has an effect for horizontal writing only: a
  // vertical line is read as a vertical block.
  PageSegMode mode = writing == Writing::Vertical ? tesseract::PSM_SINGLE_BLOCK_VERT_TEXT : tesseract::PSM_SINGLE_BLOCK;
  if (writing == Writing::Horizontal && shape == Shape::Line) mode = tesseract::PSM_SINGLE_LINE;
  if (shape == Shape::Word) mode = tesseract::PSM_SINGLE_WORD;
  api->SetPageSegMode(mode);
  api->SetVariable("lstm_choice_mode", alternatives ? "2" : "0");
  api->SetImage(image);
  // This must follow SetImage. An unknown resolution counts as 300 dpi.
  api->SetSourceResolution(dpi > 0 ? dpi : 300);
  CancelBridge bridge{&cancel, false};
  tesseract::ETEXT_DESC monitor;
  monitor.cancel = &cancel_trampoline;
  monitor.cancel_this = &bridge;
  const int status = api->Recognize(&monitor);
  // The flag is taken from the bridge and not from the status, so a stopped run is reported as
  // cancelled whatever Recognize returned.
  result.cancelled = bridge.fired;
  if (status != 0 || result.cancelled) {
    api->Clear();
    result.ok = !result.cancelled && status == 0;
    return result;
  }
  result.ok = true;
  std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
  if (it && !it->Empty(tesseract::RIL_SYMBOL)) {
    do {
      Symbol symbol;
      int left = 0, top = 0, right = 0, bottom = 0;
      // The line box is stored before its symbols are looked at, so symbol.line has an entry to
      // point at even if the line's first symbol is skipped. The empty test gives the very first
      // symbol a line in any case.
      if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE) || result.lines.empty()) {
        it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom);
        result.lines.push_back(Area{left, top, right - left, bottom - top});
      }
      symbol.line = static_cast<int>(result.lines.size()) - 1;
      // In this do-while loop, continue jumps to the Next call in the condition, so a symbol
      // without a box is passed over and the loop still advances.
      if (!it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom)) continue;
      symbol.x = left, symbol.y = top, symbol.width = right - left, symbol.height = bottom - top;
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_SYMBOL));
      if (!text) continue;
      symbol.candidates.push_back({utf8_to_u32(text.get()), it->Confidence(tesseract::RIL_SYMBOL)});
      tesseract::ChoiceIterator choices(*it);
      do {
        // This text belongs to the iterator and must not be freed, unlike the symbol's own text
        // above, which the caller owns.
        const char* alt = choices.GetUTF8Text();
        if (!alt) continue;
        const std::u32string altText = utf8_to_u32(alt);
        bool seen = false;
        for (const Candidate& c : symbol.candidates) seen = seen || c.text == altText;
        // The symbol's own text is already first in the list, so a choice that repeats it is
        // dropped. At most ten candidates are kept, that first one included.
        if (!seen && symbol.candidates.size() < 10) symbol.candidates.push_back({altText, choices.Confidence()});
      } while (choices.Next());
      symbol.spaceBefore = it->IsAtBeginningOf(tesseract::RIL_WORD) && !it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
      symbol.lineEnd = it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_SYMBOL);
      result.symbols.push_back(std::move(symbol));
    } while (it->Next(tesseract::RIL_SYMBOL));
  }
  // Drops the results and the image but keeps the loaded language data. The symbols and lines are
  // copies by now, so the vertical placement below can still work on them.
  api->Clear();
  if (writing == Writing::Vertical) place_vertical_symbols(image, result.lines, result.symbols);
  return result;
}

std::optional<std::vector<Block>> Recognisers::layout(Pix* image, int dpi, const std::string& language) {
  tesseract::TessBaseAPI* api = recogniser(language);
  if (!api || !image) return std::nullopt;
  api->SetPageSegMode(tesseract::PSM_AUTO);
  api->SetImage(image);
  api->SetSourceResolution(dpi > 0 ? dpi : 300);
  std::vector<Block> blocks;
  // A null iterator gives an empty list of blocks, which callers can tell from the empty optional
  // returned when the recogniser or the image is missing.
  std::unique_ptr<tesseract::PageIterator> it(api->AnalyseLayout());
  if (it && !it->Empty(tesseract::RIL_BLOCK)) {
    do {
      Block block;
      int left = 0, top = 0, right = 0, bottom = 0;
      if (!it->BoundingBox(tesseract::RIL_BLOCK, &left, &top, &right, &bottom)) continue;
      block.x = left, block.y = top, block.width = right - left, block.height = bottom - top;
      switch (it->BlockType()) {
        case tesseract::PT_VERTICAL_TEXT: block.kind = BlockKind::VerticalText; break;
        case tesseract::PT_TABLE: block.kind = BlockKind::Table; break;
        case tesseract::PT_FLOWING_IMAGE:
        case tesseract::PT_HEADING_IMAGE:
        case tesseract::PT_PULLOUT_IMAGE: block.kind = BlockKind::Picture; break;
        case tesseract::PT_HORZ_LINE:
        case tesseract::PT_VERT_LINE: block.kind = BlockKind::Line; break;
        case tesseract::PT_NOISE:
        case tesseract::PT_UNKNOWN: block.kind = BlockKind::Noise; break;
        default: {
          // Tesseract reports a block of upright columns as text whose
          // lines run down the page.
          tesseract::Orientation orientation;
          tesseract::WritingDirection direction;
          tesseract::TextlineOrder order;
          float deskew = 0;
          it->Orientation(&orientation, &direction, &order, &deskew);
          block.kind = order == tesseract::TEXTLINE_ORDER_RIGHT_TO_LEFT ? BlockKind::VerticalText : BlockKind::Text;
        }
      }
      blocks.push_back(block);
    } while (it->Next(tesseract::RIL_BLOCK));
  }
  api->Clear();
  return blocks;
}

namespace {

// The clockwise quarter turns that make `image` out of `judged`, or -1 when
// it is no turned copy of it.
int quarter_turns_from(Pix* judged, Pix* image) {
  if (!judged || pixGetDepth(judged) != 1 || pixGetDepth(image) != 1) return -1;
  const int w = pixGetWidth(image), h = pixGetHeight(image);
  const int jw = pixGetWidth(judged), jh = pixGetHeight(judged);
  // Equal sizes allow a turn of 0 or 180 degrees, swapped sizes one of 90 or 270. From 200 by 100
  // to 100 by 200, only quads 1 and 3 are tried below.
  if (!((w == jw && h == jh) || (w == jh && h == jw))) return -1;
  l_int32 ink = 0, judgedInk = 0;
  // A turn keeps the number of black pixels, so differing counts rule out a copy before any costly
  // rotation.
  if (pixCountPixels(image, &ink, nullptr) != 0 || pixCountPixels(judged, &judgedInk, nullptr) != 0 || ink != judgedInk)
    return -1;
  for (int quads = 0; quads < 4; ++quads) {
    if ((quads % 2 == 0) != (w == jw && h == jh)) continue;
    PixPtr turned(quads == 0 ? pixClone(judged) : pixRotateOrth(judged, quads));
    l_int32 same = 0;
    if (turned && pixEqual(turned.get(), image, &same) == 0 && same) return quads;
  }
  return -1;
}

// Below this the detection has seen too few letters to be trusted.
constexpr float kSure = 1.0f;

struct Judgement {
  // Kept apart from the turn because only an image without any finding is worth a second try with
  // two copies; a weak finding is final.
  bool found = false;  // the detection found letters to weigh
  std::optional<int> turn;
};

// One run of the detection on an image holding `copies` copies of the same
// letters.
Judgement judge(tesseract::TessBaseAPI* api, Pix* image, int dpi, int copies) {
  api->SetPageSegMode(tesseract::PSM_OSD_ONLY);
  api->SetImage(image);
  api->SetSourceResolution(dpi > 0 ? dpi : 300);
  int degrees = -1;
  float confidence = 0, scriptConfidence = 0;
  const char* script = nullptr;
  Judgement judgement;
  judgement.found = api->DetectOrientationScript(&degrees, &confidence, &script, &scriptConfidence);
  api->Clear();
  // With two copies the confidence must reach 2.0 instead of 1.0. A finding below that leaves the
  // turn empty.
  if (judgement.found && confidence >= kSure * static_cast<float>(copies) && degrees >= 0) judgement.turn = degrees % 360;
  return judgement;
}

// Two copies of an image, the second below a wide one or beside a tall one,
// so that the lines of a lone line's pair lie one over the other.
PixPtr two_copies(Pix* image) {
  const int w = pixGetWidth(image), h = pixGetHeight(image);
  const bool wide = w >= h;
  // A 600 by 40 line becomes 600 by 80 with the second copy at y 40; a 40 by 600 column becomes 80
  // by 600 with it at x 40. Both copies keep their direction, so the pair's turn is the image's
  // turn.
  PixPtr pair(pixCreate(wide ? w : 2 * w, wide ? 2 * h : h, 1));
  if (!pair) return pair;
  pixRasterop(pair.get(), 0, 0, w, h, PIX_SRC, image, 0, 0);
  pixRasterop(pair.get(), wide ? 0 : w, wide ? h : 0, w, h, PIX_SRC, image, 0, 0);
  return pair;
}

}  // namespace

std::optional<int> Recognisers::detect_turn(Pix* image, int dpi) {
  tesseract::TessBaseAPI* api = recogniser("osd", tesseract::OEM_TESSERACT_ONLY);
  if (!api || !image) return std::nullopt;
  // The orientation trials judge the same part of a page in each of its
  // turned copies: a turned copy of the last image judged gets that answer,
  // turned with it, without a second detection.
  JudgedTurn& last = thread_set().lastTurn;
  if (const int quads = quarter_turns_from(last.image.get(), image); quads >= 0) {
    if (!last.turn) return std::nullopt;
    // If the last image was turned by 90 degrees and this one is that image turned once more
    // clockwise, the answer is 90 + 90 = 180; 270 and one turn wrap to 0.
    return (*last.turn + 90 * quads) % 360;
  }
  // The detection finds no text block in a lone line of letters. Two copies
  // of the line give it one; its confidence adds up over the letters it
  // weighs, so the pair must reach twice the confidence one image needs.
  Judgement judgement = judge(api, image, dpi, 1);
  if (!judgement.found) {
    if (PixPtr pair = two_copies(image)) judgement = judge(api, pair.get(), dpi, 2);
  }
  const std::optional<int> turn = judgement.turn;
  // A full copy, so the caller may change or free its image afterwards. If copying fails, the
  // image stays empty and the next call runs a fresh detection.
  last.image.reset(pixCopy(nullptr, image));
  last.turn = last.image ? turn : std::nullopt;
  return turn;
}

void Recognisers::forget_turns() { thread_set().lastTurn = JudgedTurn{}; }

void Recognisers::release_thread() {
  // Pointers handed out by recogniser() on this thread are dead after this. Clearing the failures
  // as well lets missing data be looked for again.
  ThreadSet& set = thread_set();
  for (auto& [name, api] : set.byName) api->End();
  set.byName.clear();
  set.failed.clear();
  forget_turns();
}

}  // namespace fvocr
