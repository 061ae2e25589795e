// The recognition backend that the engine libraries share: one Tesseract
// recogniser per language, per thread, kept between calls.
//
// A recogniser belongs to the thread that made it and is only ever used by
// that thread (each thread gets its own set), so no lock guards it and a
// caller on another thread never sees a half-finished recognition. Start-up
// reads the language's traineddata, which is costly, so a recogniser stays
// until the thread ends or release_thread_recognisers() drops it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ocr/engines/backend/bit_image.h"

struct Pix;

namespace fvocr {

// The language data a recogniser may read: only from the package's own
// data folder (a folder "tessdata" beside the engine library) or from the
// system's tessdata folder. No environment variable or caller-given path
// decides which files are read.
std::vector<std::string> traineddata_folders();
// The folder holding "<language>.traineddata", or none.
std::optional<std::string> find_traineddata(const std::string& language);

// The Tesseract language for a Windows locale identifier of the seven the
// engines serve (1031, 1033, 1034, 1036, 1040, 1041, 1046), or none.
std::optional<std::string> language_of_locale(unsigned lcid);

enum class Writing { Horizontal, Vertical };

// One recognised character with its candidates, best first. Confidence is
// Tesseract's 0..100.
struct Candidate {
  std::u32string text;  // mostly one character
  float confidence = 0;
};
struct Symbol {
  int x = 0, y = 0, width = 0, height = 0;  // in the image given
  std::vector<Candidate> candidates;
  bool lineEnd = false;     // the last symbol of its line
  bool spaceBefore = false; // a word starts with this symbol (not the line's first)
  int line = 0;             // the index of its line (column) in the reading
};

// Called now and then during a recognition; true stops it.
using CancelCheck = std::function<bool()>;

struct RecogniseResult {
  std::vector<Symbol> symbols;
  std::vector<Area> lines;  // the box of each line (column) of the reading
  bool cancelled = false;
  bool ok = false;  // the recogniser could start and ran
};

// Layout block types of the analysis.
enum class BlockKind { Text, VerticalText, Table, Picture, Line, Noise };
struct Block {
  int x = 0, y = 0, width = 0, height = 0;
  BlockKind kind = BlockKind::Text;
};

class Recognisers {
 public:
  // Reads "lang" (with "lang_vert" for vertical writing when it exists) once
  // for this thread. False when the traineddata is missing or unreadable.
  static bool ready(const std::string& language, Writing writing);
  // Recognises a 1-bit Leptonica image (1 = black) as one block of text,
  // one line of it, or one word (the best shape for a lone character).
  // Without alternatives each symbol carries its best candidate only, which
  // spares the search for the others (about a fifth of a reading).
  enum class Shape { Block, Line, Word };
  static RecogniseResult recognise(Pix* image, int dpi, const std::string& language, Writing writing,
                                   Shape shape, const CancelCheck& cancel, bool alternatives = true);
  // Tesseract's page layout of a 1-bit image.
  static std::optional<std::vector<Block>> layout(Pix* image, int dpi, const std::string& language);
  // The turn of the text in the image as the orientation detection sees
  // it: 0, 90, 180 or 270 degrees when it is sure enough; none otherwise
  // (too little text, or no orientation data installed). A lone line, in
  // which the detection finds no text block, is judged from two copies of
  // it, which must reach twice the confidence.
  // A turned copy of the image judged last is answered from that judgement.
  static std::optional<int> detect_turn(Pix* image, int dpi);
  // Forgets the judged image (at the end of an orientation, whose trials
  // are the turned copies of one page).
  static void forget_turns();
  // Drops the calling thread's recognisers.
  static void release_thread();
};

}  // namespace fvocr
