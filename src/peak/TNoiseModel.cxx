#include "TNoiseModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace {

// Each step with finite neighbours gives an estimate of its variance from the
// second difference y[i-1] - 2 y[i] + y[i+1], whose variance is 6 V (a slope
// adds nothing to it, a peak's curvature little: a few per cent at the top of
// a peak six steps wide), and two estimates of its level: the mean of the
// steps two away, by which the steps are grouped, and the mean of the three,
// independent of that one and uncorrelated with the difference, which gives a
// group its level. A group's mean of the first would be pulled outwards by
// the noise that put its steps in the group, and flatten the line; and the
// three lie closer, where a curve bends.
void Triples(int n, const double *y, std::vector<double> &key, std::vector<double> &level,
             std::vector<double> &variance)
{
   for (int i = 2; i + 2 < n; ++i) {
      const double d = y[i - 1] - 2 * y[i] + y[i + 1], outer = 0.5 * (y[i - 2] + y[i + 2]);
      if (!std::isfinite(d) || !std::isfinite(outer))
         continue;
      key.push_back(outer);
      level.push_back((y[i - 1] + y[i] + y[i + 1]) / 3);
      variance.push_back(d * d / 6);
   }
}

std::string Curves(int curves)
{
   return "; estimated from " + std::to_string(curves) + " curves";
}

bool Whole(double c)
{
   return c >= 0 && c == std::floor(c);
}

} // namespace

TNoiseModel TNoiseModel::Camera(double gain, double pedestal, double readNoise, bool subtracted)
{
   TNoiseModel m;
   m.fKind = kCamera;
   m.fGain = gain;
   m.fGainGiven = true;
   m.fPedestal = subtracted ? 0 : pedestal;
   m.fReadNoise = readNoise;
   m.fOffset = readNoise * readNoise - gain * m.fPedestal;
   m.fFloor = std::max(readNoise * readNoise, 1.0 / 12);
   m.fSubtracted = subtracted;
   return m;
}

TNoiseModel TNoiseModel::Estimate(int curves, int n, const double *y, double gain, bool subtracted)
{
   TNoiseModel m;
   m.fSubtracted = subtracted;
   // At most about 256k steps: every k-th curve beyond that.
   const int every = std::max(1, static_cast<int>(static_cast<double>(curves) * n / 262144));
   std::vector<double> medians, work, key, level, variance;
   bool whole = !subtracted;
   for (int c = 0; c < curves; c += every) {
      const double *curve = y + static_cast<std::size_t>(c) * n;
      work.clear();
      for (int i = 0; i < n; ++i) {
         if (!std::isfinite(curve[i]))
            continue;
         whole = whole && Whole(curve[i]);
         work.push_back(curve[i]);
      }
      if (work.size() < 8)
         continue;
      std::nth_element(work.begin(), work.begin() + work.size() / 2, work.end());
      medians.push_back(work[work.size() / 2]);
      Triples(n, curve, key, level, variance);
   }
   m.fCurves = medians.size();
   if (level.size() < 64) {
      // Nothing to go by: counts stay counts, anything else its own dispersion.
      m.fKind = whole ? kPoisson : kDispersion;
      m.fGain = whole ? 1 : 0;
      m.fOffset = m.fFloor = 1;
      return m;
   }

   // The pedestal: the level of the darkest curves.
   std::sort(medians.begin(), medians.end());
   m.fPedestal = subtracted ? 0 : medians[medians.size() / 50];
   const double median = medians[medians.size() / 2];

   // Groups of steps of about equal level, from the darkest up: their mean
   // level and variance, spikes and the tips of narrow peaks (beyond twenty of
   // the group's typical variance) left out.
   std::vector<int> order(level.size());
   for (std::size_t i = 0; i < order.size(); ++i)
      order[i] = i;
   std::sort(order.begin(), order.end(), [&](int a, int b) { return key[a] < key[b]; });
   const int groups = std::min<int>(32, order.size() / 32);
   std::vector<double> gl, gv, gw, typical;
   for (int g = 0; g < groups; ++g) {
      const std::size_t i0 = order.size() * g / groups, i1 = order.size() * (g + 1) / groups;
      typical.clear();
      for (std::size_t i = i0; i < i1; ++i)
         typical.push_back(variance[order[i]]);
      std::nth_element(typical.begin(), typical.begin() + typical.size() / 2, typical.end());
      // The median of a normal variance estimate of one degree of freedom is
      // 0.455 of its mean.
      const double cut = 20 * typical[typical.size() / 2] / 0.455;
      double l = 0, v = 0;
      int k = 0;
      for (std::size_t i = i0; i < i1; ++i) {
         if (cut > 0 && variance[order[i]] > cut)
            continue;
         l += level[order[i]];
         v += variance[order[i]];
         ++k;
      }
      if (k == 0)
         continue;
      l /= k;
      v /= k;
      gl.push_back(l);
      gv.push_back(v);
      gw.push_back(v > 0 ? k / (v * v) : 0); // a group's mean variance is known to a fraction of itself
   }

   // The line V = offset + gain L through the groups, weighted.
   double sw = 0, sl = 0, sv = 0, sll = 0, slv = 0;
   for (std::size_t g = 0; g < gl.size(); ++g) {
      sw += gw[g];
      sl += gw[g] * gl[g];
      sv += gw[g] * gv[g];
      sll += gw[g] * gl[g] * gl[g];
      slv += gw[g] * gl[g] * gv[g];
   }
   const double det = sw * sll - sl * sl;
   double slope = 0, offset = 0, slopeError = INFINITY;

   if (gain > 0) {
      slope = gain;
      offset = sw > 0 ? (sv - gain * sl) / sw : 0;
      slopeError = 0;
   } else if (gl.size() >= 3 && det > 0) {
      slope = (sw * slv - sl * sv) / det;
      offset = (sll * sv - sl * slv) / det;
      slopeError = std::sqrt(sw / det);
   }
   m.fGainGiven = gain > 0;

   if (!(slope > 0 && slope > 5 * slopeError)) {
      // No slope to go by: one variance for every step, the mean of the groups'.
      m.fKind = kDispersion;
      m.fGain = 0;
      m.fOffset = m.fFloor = std::max(sw > 0 ? sv / sw : 0, 1.0 / 12);
      m.fReadNoise = std::sqrt(m.fOffset);
      return m;
   }
   m.fGain = slope;
   m.fOffset = offset;
   // The darkest steps lie at the pedestal or above it, by what light they
   // see: their variance V = read noise^2 + gain (level - pedestal), so that
   // the pedestal is at least level - V / gain. It is taken there, from the
   // darkest group's own level and variance (the line may bend a little
   // there), with V three of its errors higher, so that no background is
   // judged under it wrongly. No step is weighed above the darkest curves'.
   const double darkest = m.fPedestal, atDarkest = offset + slope * darkest;
   if (!subtracted) {
      const double v0 = gv[0] + 3 * (gw[0] > 0 ? std::sqrt(2 / gw[0]) : gv[0]);
      m.fPedestal = std::min(darkest, gl[0] - std::max(v0, 0.0) / slope);
   }
   m.fReadNoise = std::sqrt(std::max(atDarkest, 0.0));
   m.fFloor = std::max(atDarkest, 1.0 / 12);
   // Photon counts: whole numbers whose variance is their level.
   const bool poisson = whole && (m.fGainGiven ? gain == 1 && m.fPedestal == 0
                                               : std::fabs(slope - 1) < 0.15 && std::fabs(offset) <= 0.5 + 0.1 * median);
   if (poisson) {
      m.fKind = kPoisson;
      m.fGain = 1;
      m.fOffset = m.fPedestal = m.fReadNoise = 0;
      m.fFloor = 0;
   } else {
      m.fKind = kCamera;
   }
   return m;
}

void TNoiseModel::Variances(int n, const double *y, double *variance) const
{
   // Nearly every curve is finite throughout: its means of three in one
   // straight pass (the same sums in the same order as below).
   bool finite = n >= 2;
   for (int i = 0; i < n; ++i)
      finite &= std::isfinite(y[i]);
   if (finite) {
      const bool poisson = fKind == kPoisson;
      auto at = [&](double level) { return poisson ? std::max(level, 1.0) : Variance(level); };
      variance[0] = at((y[0] + y[1]) / 2);
      for (int i = 1; i + 1 < n; ++i)
         variance[i] = at((y[i] + y[i - 1] + y[i + 1]) / 3);
      variance[n - 1] = at((y[n - 1] + y[n - 2]) / 2);
      return;
   }
   for (int i = 0; i < n; ++i) {
      if (!std::isfinite(y[i])) {
         variance[i] = 0;
         continue;
      }
      double sum = y[i];
      int k = 1;
      if (i > 0 && std::isfinite(y[i - 1]))
         sum += y[i - 1], ++k;
      if (i + 1 < n && std::isfinite(y[i + 1]))
         sum += y[i + 1], ++k;
      variance[i] = fKind == kPoisson ? std::max(sum / k, 1.0) : Variance(sum / k);
   }
}

std::string TNoiseModel::Describe() const
{
   char line[512];
   const char *from = fGainGiven ? "given" : "from the variance against the level";
   switch (fKind) {
   case kPoisson:
      std::snprintf(line, sizeof line, "noise: photon counts (variance equal to the level%s), Poisson likelihood",
                    fCurves ? Curves(fCurves).c_str() : "");
      break;
   case kCamera:
      std::snprintf(line, sizeof line,
                    "noise: camera, gain %.3g ADU per photon (%s), pedestal %s%.1f ADU, read noise at most %.2f ADU; "
                    "steps weighed by the variance %.4g + %.4g x level%s",
                    fGain, from, fSubtracted ? "(dark taken off) " : "at least ", fPedestal, fReadNoise, fOffset,
                    fGain, fCurves ? Curves(fCurves).c_str() : "");
      break;
   case kDispersion:
      std::snprintf(line, sizeof line,
                    "noise: no gain found (the levels do not spread), one variance %.4g for every step, the errors of "
                    "each fit scaled by its own chi-square%s",
                    fOffset, fCurves ? Curves(fCurves).c_str() : "");
      break;
   }
   return line;
}

std::string TNoiseModel::Encode() const
{
   static const char *const kinds[] = {"poisson", "camera", "dispersion"};
   char text[512];
   std::snprintf(text, sizeof text, "%s gain %.17g offset %.17g pedestal %.17g readnoise %.17g floor %.17g "
                 "subtracted %d given %d curves %d",
                 kinds[fKind], fGain, fOffset, fPedestal, fReadNoise, fFloor, fSubtracted ? 1 : 0, fGainGiven ? 1 : 0,
                 fCurves);
   return text;
}

bool TNoiseModel::Decode(const std::string &text, TNoiseModel &m)
{
   std::istringstream in(text);
   std::string kind, key[8];
   TNoiseModel r;
   int subtracted = 0, given = 0;
   in >> kind >> key[0] >> r.fGain >> key[1] >> r.fOffset >> key[2] >> r.fPedestal >> key[3] >> r.fReadNoise >>
      key[4] >> r.fFloor >> key[5] >> subtracted >> key[6] >> given >> key[7] >> r.fCurves;
   static const char *const keys[8] = {"gain", "offset", "pedestal", "readnoise", "floor", "subtracted", "given", "curves"};
   if (!in)
      return false;
   for (int k = 0; k < 8; ++k)
      if (key[k] != keys[k])
         return false;
   if (kind == "poisson")
      r.fKind = kPoisson;
   else if (kind == "camera")
      r.fKind = kCamera;
   else if (kind == "dispersion")
      r.fKind = kDispersion;
   else
      return false;
   r.fSubtracted = subtracted != 0;
   r.fGainGiven = given != 0;
   m = r;
   return true;
}
