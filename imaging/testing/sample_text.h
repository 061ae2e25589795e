// Sample text for generated pages and the recognition tests and benchmarks:
// the English words that generated lines of text are drawn from, and short
// paragraphs of plain Japanese and English in everyday words, with their
// lines as they are drawn (one entry per line or, for vertical writing, per
// column).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fvtest_img {

// Everyday English words, in lower case, that generated lines of text are
// made of.
inline constexpr std::string_view kEnglishWords[] = {
    "the",      "of",       "and",     "to",       "in",       "is",      "for",     "on",       "with",
    "as",       "by",       "at",      "from",     "this",     "that",    "which",   "each",     "every",
    "paper",    "sheet",    "page",    "scanner",  "image",    "light",   "colour",  "line",     "text",
    "letter",   "office",   "report",  "meeting",  "number",   "order",   "people",  "work",     "time",
    "year",     "day",      "week",    "month",    "morning",  "evening", "city",    "river",    "garden",
    "window",   "table",    "chair",   "door",     "house",    "street",  "market",  "station",  "train",
    "ticket",   "journey",  "country", "world",    "water",    "bread",   "coffee",  "dinner",   "kitchen",
    "school",   "teacher",  "student", "lesson",   "question", "answer",  "reason",  "history",  "science",
    "music",    "picture",  "story",   "book",     "library",  "record",  "account", "business", "company",
    "customer", "product",  "service", "price",    "money",    "budget",  "plan",    "project",  "result",
    "change",   "problem",  "system",  "method",   "quality",  "example", "group",   "family",   "friend",
    "child",    "mother",   "father",  "doctor",   "village",  "island",  "mountain", "forest",  "weather",
    "summer",   "winter",   "spring",  "autumn",   "quiet",    "quick",   "simple",  "careful",  "useful",
    "small",    "large",    "long",    "short",    "early",    "late",    "new",     "old",      "good",
    "clear",    "bright",   "dark",    "warm",     "cold",     "green",   "yellow",  "blue",     "brown",
    "open",     "close",    "read",    "write",    "send",     "keep",    "bring",   "carry",    "follow",
    "begin",    "finish",   "travel",  "arrive",   "leave",    "return",  "explain", "prepare",  "improve",
    "measure",  "visit",    "remember", "consider", "produce", "deliver", "receive", "expect",   "agree",
    "before",   "after",    "during",  "between",  "under",    "over",    "through", "without",  "always",
    "often",    "never",    "again",   "together", "already",  "perhaps", "almost",  "quite",    "very",
    "just",     "jacket",   "zebra",   "puzzle",   "oxygen",   "box",     "six",     "jazz",     "equal",
};

// Horizontal Japanese, four lines.
inline const std::vector<std::u32string>& japanese_lines() {
  static const std::vector<std::u32string> lines = {
      U"本日の会議は午後三時から始まります。",
      U"資料は前日までに各部署へ配布します。",
      U"東京の天気は晴れで気温は二十度です。",
      U"新しい製品の説明会を来月に開きます。",
  };
  return lines;
}

// Vertical Japanese, three columns read from right to left.
inline const std::vector<std::u32string>& japanese_columns() {
  static const std::vector<std::u32string> columns = {
      U"春の花が山に咲きました",
      U"川の水は冷たく澄んでいます",
      U"明日は朝早く出かけます",
  };
  return columns;
}

// English, four lines.
inline const std::vector<std::u32string>& english_lines() {
  static const std::vector<std::u32string> lines = {
      U"The meeting starts at three in the afternoon.",
      U"Please send the reports to every office by Monday.",
      U"Our new scanner reads both sides of each sheet.",
      U"Keep the rollers clean to avoid paper jams.",
  };
  return lines;
}

// The lines joined with line feeds, as a text block takes them.
inline std::u32string joined(const std::vector<std::u32string>& lines, std::size_t count = 0) {
  std::u32string text;
  const std::size_t n = count && count < lines.size() ? count : lines.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i) text += U'\n';
    text += lines[i];
  }
  return text;
}

// The share of the characters of `truth` that a reading gets right: one
// less the edit distance between the two over the length of the truth.
inline double character_accuracy(const std::u32string& read, const std::u32string& truth) {
  std::vector<std::size_t> row(read.size() + 1);
  for (std::size_t j = 0; j <= read.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= truth.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= read.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (truth[i - 1] == read[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return truth.empty() ? 0.0 : 1.0 - static_cast<double>(row[read.size()]) / static_cast<double>(truth.size());
}

}  // namespace fvtest_img
