#include "TScanGrid.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// The steps of one motor: its positions sorted, cut where a gap is wider
// than half the widest gap; a motor that did not move (or only jittered:
// gaps between groups not clearly wider than the groups) has one step; so
// has every motor when `one`. `index` gets each value's step, `levels` each
// step's mean.
void Levels(const std::vector<double> &x, bool one, std::vector<int> &index, std::vector<double> &levels)
{
   std::vector<int> order(x.size());
   std::iota(order.begin(), order.end(), 0);
   std::sort(order.begin(), order.end(), [&](int a, int b) { return x[a] < x[b]; });
   double widest = 0;
   for (std::size_t i = 1; i < order.size(); ++i)
      widest = std::max(widest, x[order[i]] - x[order[i - 1]]);
   std::vector<std::size_t> cuts; // first sorted value of each step after the first
   for (std::size_t i = 1; i < order.size(); ++i)
      if (!one && x[order[i]] - x[order[i - 1]] > widest / 2)
         cuts.push_back(i);
   double spread = 0, gap = widest;
   for (std::size_t c = 0; c <= cuts.size(); ++c) {
      const std::size_t b = c == 0 ? 0 : cuts[c - 1], e = c == cuts.size() ? order.size() : cuts[c];
      spread = std::max(spread, x[order[e - 1]] - x[order[b]]);
      if (c < cuts.size())
         gap = std::min(gap, x[order[e]] - x[order[e - 1]]);
   }
   if (widest <= 0 || !(gap > 2 * spread))
      cuts.clear();
   index.assign(x.size(), 0);
   levels.assign(cuts.size() + 1, 0.0);
   std::vector<int> n(levels.size(), 0);
   std::size_t level = 0;
   for (std::size_t i = 0; i < order.size(); ++i) {
      if (level < cuts.size() && i == cuts[level])
         ++level;
      index[order[i]] = static_cast<int>(level);
      levels[level] += x[order[i]];
      ++n[level];
   }
   for (std::size_t k = 0; k < levels.size(); ++k)
      levels[k] /= std::max(1, n[k]);
}

TString Figure(double x)
{
   return TString::Format("%.9g", x);
}

} // namespace

int TScanGrid::Find(const TString &motor) const
{
   return motor == fMotors[0] ? 0 : motor == fMotors[1] ? 1 : -1;
}

bool TScanGrid::Set(const TString motors[2], const std::vector<double> positions[2], int count,
                    const std::vector<int> &frames, int hintFast)
{
   fFrames = frames;
   if (fFrames.empty()) {
      fFrames.resize(count);
      std::iota(fFrames.begin(), fFrames.end(), 0);
   }
   for (int m = 0; m < 2; ++m) {
      fMotors[m] = motors[m];
      if (static_cast<int>(positions[m].size()) < count)
         return Fail(TString::Format("fewer recorded positions of %s (%zu) than frames (%d)", motors[m].Data(),
                                     positions[m].size(), count));
      fPositions[m].clear();
      for (int f : fFrames) {
         if (!std::isfinite(positions[m][f]))
            return Fail(TString::Format("recorded position %d of %s is not a number (%g)", f + 1, motors[m].Data(),
                                        positions[m][f]));
         fPositions[m].push_back(positions[m][f]);
      }
   }
   // The steps of both motors, and every pair of them at most once. A grid is
   // more than half full (an aborted scan lacks its end); a sparser one has
   // split a motor that only jittered (it is taken at one step, if that
   // makes a grid).
   bool grid = false;
   for (int single = -1; single < 2 && !grid; ++single) {
      for (int m = 0; m < 2; ++m)
         Levels(fPositions[m], m == single, fIndex[m], fLevels[m]);
      const int n0 = GetSteps(0), n1 = GetSteps(1);
      std::vector<int> seen(static_cast<std::size_t>(n0) * n1, -1);
      TString twice;
      for (std::size_t i = 0; i < fFrames.size() && twice.IsNull(); ++i) {
         int &first = seen[static_cast<std::size_t>(fIndex[0][i]) * n1 + fIndex[1][i]];
         if (first >= 0)
            twice = TString::Format("the recorded positions of %s and %s form no grid: frames %d and %d were both "
                                    "taken at %s %s, %s %s",
                                    fMotors[0].Data(), fMotors[1].Data(), first + 1, fFrames[i] + 1,
                                    fMotors[0].Data(), Figure(fLevels[0][fIndex[0][i]]).Data(), fMotors[1].Data(),
                                    Figure(fLevels[1][fIndex[1][i]]).Data());
         first = fFrames[i];
      }
      const long long cells = static_cast<long long>(n0) * n1;
      grid = twice.IsNull() && 2 * static_cast<long long>(fFrames.size()) > cells;
      if (single < 0 && !twice.IsNull())
         return Fail(twice);
   }
   if (!grid)
      return Fail(TString::Format("the recorded positions of %s and %s form no grid of their steps", fMotors[0].Data(),
                                  fMotors[1].Data()));
   // The fast motor changes its step from one frame to the next; the slow one once a row.
   int changes[2] = {0, 0};
   for (int m = 0; m < 2; ++m)
      for (std::size_t i = 1; i < fFrames.size(); ++i)
         changes[m] += fIndex[m][i] != fIndex[m][i - 1];
   fFast = changes[0] == changes[1] ? hintFast : changes[1] > changes[0] ? 1 : 0;
   // Zig-zag: a row that runs the fast motor down after one that ran it up.
   const int slow = 1 - fFast;
   fZigZag = false;
   for (std::size_t i = 1; i < fFrames.size(); ++i)
      if (fIndex[slow][i] == fIndex[slow][i - 1] && fIndex[fFast][i] < fIndex[fFast][i - 1])
         fZigZag = true;
   return true;
}

bool TScanGrid::Sum(int rocking, std::vector<std::vector<int>> &groups, std::vector<double> &positions, int &dropped)
{
   const int other = 1 - rocking, nr = GetSteps(rocking), no = GetSteps(other);
   // The steps of the other motor at which every rocking step was recorded.
   std::vector<int> filled(no, 0);
   for (std::size_t i = 0; i < fFrames.size(); ++i)
      ++filled[fIndex[other][i]];
   dropped = 0;
   for (int k = 0; k < no; ++k)
      dropped += filled[k] != nr;
   if (dropped == no)
      return Fail(TString::Format("no step of %s holds a whole scan of %s (%d steps)", fMotors[other].Data(),
                                  fMotors[rocking].Data(), nr));
   groups.assign(nr, {});
   positions.assign(nr, 0.0);
   for (std::size_t i = 0; i < fFrames.size(); ++i) {
      if (filled[fIndex[other][i]] != nr)
         continue;
      const int k = fIndex[rocking][i];
      groups[k].push_back(fFrames[i]);
      positions[k] += fPositions[rocking][i];
   }
   for (int k = 0; k < nr; ++k)
      positions[k] /= groups[k].size();
   return true;
}

bool TScanGrid::At(int rocking, double value, std::vector<std::vector<int>> &groups, std::vector<double> &positions,
                   int &step)
{
   const int other = 1 - rocking, no = GetSteps(other);
   const std::vector<double> &level = fLevels[other];
   step = 0;
   for (int k = 1; k < no; ++k)
      if (std::fabs(level[k] - value) < std::fabs(level[step] - value))
         step = k;
   // Half a step beyond the first or last recorded step is still that step.
   const double half = no > 1 ? (level[no - 1] - level[0]) / (no - 1) / 2 : 0;
   if (value < level[0] - half || value > level[no - 1] + half)
      return Fail(TString::Format("%s=%s lies outside the recorded steps of %s (%s to %s)", fMotors[other].Data(),
                                  Figure(value).Data(), fMotors[other].Data(), Figure(level[0]).Data(),
                                  Figure(level[no - 1]).Data()));
   std::vector<std::pair<int, std::size_t>> taken; // rocking step, taken frame
   for (std::size_t i = 0; i < fFrames.size(); ++i)
      if (fIndex[other][i] == step)
         taken.push_back({fIndex[rocking][i], i});
   std::sort(taken.begin(), taken.end());
   groups.clear();
   positions.clear();
   for (const auto &t : taken) {
      groups.push_back({fFrames[t.second]});
      positions.push_back(fPositions[rocking][t.second]);
   }
   return true;
}
