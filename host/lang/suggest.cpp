// "Did you mean ...?": the known function or constant closest to a name
// that is neither, when it is one or two edits away (an edit inserts,
// deletes or changes a letter, or swaps two neighbours).
#include <algorithm>
#include <vector>

#include "frames.h"

namespace tarsk::lang {
namespace {

char folded(char c, bool fold) { return fold ? ascii_lower(c) : c; }

// Edits from a to b (optimal string alignment), or more than `most` when
// that many are exceeded.
size_t edits(std::string_view a, std::string_view b, bool fold, size_t most) {
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > most) return most + 1;
  std::vector<size_t> before(b.size() + 1), row(b.size() + 1), now(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    now[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const bool same = folded(a[i - 1], fold) == folded(b[j - 1], fold);
      now[j] = std::min({row[j] + 1, now[j - 1] + 1, row[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && folded(a[i - 1], fold) == folded(b[j - 2], fold) &&
          folded(a[i - 2], fold) == folded(b[j - 1], fold))
        now[j] = std::min(now[j], before[j - 2] + 1);
    }
    std::swap(before, row);
    std::swap(row, now);
  }
  return row[b.size()];
}

// The closest of names (the first of equals, in sorted order), or "".
std::string closest(std::string_view typed, std::vector<std::string_view> names, bool fold) {
  std::sort(names.begin(), names.end());
  // A short name is near everything: the edits must leave most of it.
  const size_t most = std::min<size_t>(2, (typed.size() - 1) / 2);
  size_t best = most + 1;
  std::string_view found;
  for (std::string_view n : names) {
    const size_t d = edits(typed, n, fold, most);
    if (d < best) {
      best = d;
      found = n;
    }
  }
  return std::string(found);
}

}  // namespace

std::string closest_function(std::string_view typed) {
  if (typed.empty()) return {};
  std::vector<std::string_view> names = native_names();
  if (g.prog)
    for (const auto &fn : g.prog->functions) names.emplace_back(fn->name);
  return closest(typed, std::move(names), true);
}

std::string did_you_mean(std::string_view typed, bool function) {
  const std::string name = function ? closest_function(typed) : closest_constant(typed);
  if (name.empty()) return {};
  return ", did you mean " + name + (function ? "()?" : "?");
}

std::string closest_constant(std::string_view typed) {
  if (typed.empty()) return {};
  std::vector<std::string_view> names = constant_names();
  for (std::string_view s : standard_stream_names()) names.push_back(s);
  return closest(typed, std::move(names), false);
}

}  // namespace tarsk::lang
