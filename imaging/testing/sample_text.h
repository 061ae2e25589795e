// Sample text written for the recognition tests and benchmarks: short
// paragraphs of plain Japanese and English in everyday words, with their
// lines as they are drawn (one entry per line or, for vertical writing, per
// column).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace fvtest_img {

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
