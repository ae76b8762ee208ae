/*
 * Gathers component factories at startup and turns them into one sorted set per call.
 */
#include "platform/board/Board.h"

#include <algorithm>

namespace fwp {
namespace {
std::vector<BoardComponentFactory>& Factories() {
  // Created on first use, so registrations made by static initializers in other files find a
  // constructed vector.
  static std::vector<BoardComponentFactory> factories;
  return factories;
}
}  // namespace

void RegisterBoardComponent(BoardComponentFactory factory) { Factories().push_back(factory); }

std::vector<std::unique_ptr<BoardComponent>> CreateBoardComponents() {
  std::vector<std::unique_ptr<BoardComponent>> out;
  for (auto factory : Factories()) out.push_back(factory());
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->Order() < b->Order(); });
  return out;
}

}  // namespace fwp
