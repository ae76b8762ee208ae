/*
 * Finds the known name closest to a mistyped word and phrases it as a hint to append to an error
 * message. Each candidate is scored by edit distance, and the best one is kept only if it is close
 * enough.
 */
#include "Suggest.h"

#include <algorithm>
#include <cctype>

namespace fwsim {
namespace {
size_t Distance(const std::string& a, const std::string& b) {
  // One row of the edit distance table is enough: row[j] is the cost of turning the part of a read
  // so far into the first j letters of b.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      // The old row[j] must be saved before it is overwritten, as it is the next column's
      // diagonal.
      diagonal = above;
    }
  }
  return row[b.size()];
}
}  // namespace

std::string NearestName(const std::string& word, const std::vector<std::string>& candidates) {
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& c : candidates) {
    const size_t d = Distance(word, c);
    // The strict comparison lets the earlier candidate win a tie.
    if (best.empty() || d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  // A third of the name may be wrong; beyond that the guess would mislead more than help.
  if (best.empty() || bestDistance > std::max<size_t>(2, best.size() / 3)) return {};
  return best;
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates) {
  const std::string nearest = NearestName(word, candidates);
  return nearest.empty() ? std::string() : "; did you mean '" + nearest + "'?";
}

}  // namespace fwsim
