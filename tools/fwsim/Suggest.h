// "Did you mean": the known name nearest to a mistyped one, for one-line error messages.
#pragma once

#include <string>
#include <vector>

namespace fwsim {

// The candidate with the smallest edit distance to `word` (letter case ignored), when it is close
// enough to be a plausible typo; empty otherwise.
std::string NearestName(const std::string& word, const std::vector<std::string>& candidates);
// "; did you mean 'X'?" or nothing.
std::string DidYouMean(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace fwsim
