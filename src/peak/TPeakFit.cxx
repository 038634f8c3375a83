#include "TPeakFit.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Converged when the Newton step would lower the objective by less than this:
// the minimum is then within about 1e-3 of an error in every parameter.
const double kTolerance = 1e-6;
// A full Newton step from a decrement below this is the last one.
const double kLastStep = 1e-4;
// Within about an error of the minimum (a Newton decrement below 1), the full
// Hessian takes over from the Fumili form.
const double kNewtonZone = 1;
// The peak counts where amp exp(-t^2 / 2) is above exp(-kReach) of the baseline.
const double kReach = 41.5;

const int kMax = TPeakFit::kNparLinear;
const int kPacked = kMax * (kMax + 1) / 2;

// Symmetric matrices of up to 5 x 5 as their packed upper triangle.
inline int Packed(int r, int c)
{
   static const int row[kMax] = {0, 5, 9, 12, 14};
   return r <= c ? row[r] + c - r : row[c] + r - c;
}

// Solves a x = b for the first np parameters but `held` by Cholesky
// decomposition (x[held] left as it is); false unless that block is positive
// definite.
// The Cholesky factor l of the rows and columns at[0 .. n-1] of a; false
// unless they are positive definite.
bool Cholesky(const double *a, const int *at, int n, double (&l)[kMax][kMax])
{
   for (int r = 0; r < n; ++r) {
      for (int c = 0; c <= r; ++c) {
         double s = a[Packed(at[r], at[c])];
         for (int k = 0; k < c; ++k)
            s -= l[r][k] * l[c][k];
         if (r == c) {
            if (!(s > 0))
               return false;
            l[r][r] = std::sqrt(s);
         } else {
            l[r][c] = s / l[c][c];
         }
      }
   }
   return true;
}

bool Solve(const double *a, const double *b, double *x, int np, int held = -1)
{
   int at[kMax] = {}, n = 0;
   for (int k = 0; k < np; ++k)
      if (k != held)
         at[n++] = k;
   double l[kMax][kMax] = {};
   if (!Cholesky(a, at, n, l))
      return false;
   double z[kMax], y[kMax];
   for (int r = 0; r < n; ++r) {
      double s = b[at[r]];
      for (int k = 0; k < r; ++k)
         s -= l[r][k] * z[k];
      z[r] = s / l[r][r];
   }
   bool finite = true;
   for (int r = n - 1; r >= 0; --r) {
      double s = z[r];
      for (int k = r + 1; k < n; ++k)
         s -= l[k][r] * y[k];
      y[r] = s / l[r][r];
      x[at[r]] = y[r];
      finite = finite && std::isfinite(y[r]);
   }
   return finite;
}

// The diagonal of the inverse of the leading np x np block of a, from one
// Cholesky decomposition a = L L^T: (a^-1)_kk = sum_j ((L^-1)_jk)^2.
bool InverseDiagonal(const double *a, int np, double *diag)
{
   static const int at[kMax] = {0, 1, 2, 3, 4};
   double l[kMax][kMax] = {}, inv[kMax][kMax] = {};
   if (!Cholesky(a, at, np, l))
      return false;
   for (int c = 0; c < np; ++c) {
      inv[c][c] = 1 / l[c][c];
      for (int r = c + 1; r < np; ++r) {
         double s = 0;
         for (int k = c; k < r; ++k)
            s -= l[r][k] * inv[k][c];
         inv[r][c] = s / l[r][r];
      }
   }
   bool finite = true;
   for (int k = 0; k < np; ++k) {
      double s = 0;
      for (int j = k; j < np; ++j)
         s += inv[j][k] * inv[j][k];
      diag[k] = s;
      finite = finite && std::isfinite(s);
   }
   return finite;
}

double Dot(const double *a, const double *b, int np)
{
   double s = 0;
   for (int k = 0; k < np; ++k)
      s += a[k] * b[k];
   return s;
}

// Sums over the steps, in the order Sum() fills them: with W the second
// derivative of a step's term by the model, c its first, e the Gaussian and t
// the distance from the peak in widths.
// One step's term of the objective (phi), and its first (c) and second (W)
// derivatives by the model f: for counts f - y ln f, less a constant that
// keeps the sum small (the reference level in place of f); otherwise
// w (y - f)^2 / 2. False where counts meet a model that is not positive.
template <bool kPoisson>
inline bool Term(double y, double f, double w, double ref, double invRef, double &phi, double &c, double &W)
{
   if (kPoisson) {
      if (y > 0) {
         if (!(f > 0))
            return false;
         const double inv = 1 / f;
         phi += f - ref - y * std::log(f * invRef);
         c = 1 - y * inv;
         W = y * inv * inv;
      } else {
         // As ROOT's likelihood has it: a model below 0 where nothing was
         // counted costs what 0 costs.
         phi += std::max(f, 0.0) - ref;
         c = f > 0 ? 1 : 0;
         W = 0;
      }
   } else {
      const double r = y - f;
      phi += 0.5 * w * r * r;
      c = -w * r;
      W = w;
   }
   return true;
}

// The background's slope adds those with u, the distance from its origin.
enum ESum {
   kW, kWe, kWet, kWet2, kWe2, kWe2t, kWe2t2, kWe2t3, kWe2t4, kC, kCe, kCet, kCet2, kCet3, kCet4,
   kWu, kWu2, kWue, kWuet, kWuet2, kCu, kNsums
};

} // namespace

struct TPeakFit::Point {
   double F;           // objective
   double g[kMax];     // its gradient
   double hf[kPacked]; // its Hessian in the Fumili form, from first derivatives alone
   double hn[kPacked]; // its full Hessian
};

void TPeakFit::SetData(int n, double x0, double dx, const double *y, const double *weights, bool slope)
{
   fN = std::max(n, 0);
   fX0 = x0;
   fDx = dx;
   fLinear = slope;
   fNp = slope ? kNparLinear : kNpar;
   fOrigin = x0 + 0.5 * (fN - 1) * dx;
   fPoisson = weights == nullptr;
   fY.resize(fN);
   fW.resize(fN);
   int points = 0;
   if (fPoisson) {
      // The far steps' sums for the flat baseline come from prefix sums.
      fCount.assign(fN + 1, 0);
      fSum.assign(fN + 1, 0);
      for (int i = 0; i < fN; ++i) {
         const bool taken = std::isfinite(y[i]);
         fY[i] = taken ? y[i] : 0;
         fW[i] = taken ? 1 : 0;
         points += taken;
         fCount[i + 1] = fCount[i] + (taken ? 1 : 0);
         fSum[i + 1] = fSum[i] + fY[i];
      }
   } else {
      for (int i = 0; i < fN; ++i) {
         const bool taken = std::isfinite(y[i]) && std::isfinite(weights[i]) && weights[i] > 0;
         fY[i] = taken ? y[i] : 0;
         fW[i] = taken ? weights[i] : 0;
         points += taken;
      }
   }
   fPoints = points;
}

double TPeakFit::GetChi2() const
{
   if (!fPoisson)
      return fF;
   // The deviance less what fRef put in: 2 sum [fRef - y + y ln(y / fRef)].
   double c = 0;
   for (int i = 0; i < fN; ++i)
      if (fW[i] > 0)
         c += fRef - fY[i] + (fY[i] > 0 ? fY[i] * std::log(fY[i] * fInvRef) : 0);
   return fF + 2 * c;
}

// The steps i0 ... i1 - 1, where the peak matters: the Gaussian by recurrence
// from the step nearest the peak outwards, e(t + u) = e(t) exp(-t u - u^2 / 2),
// the factor itself changing by exp(-u^2) a step.
template <bool kPoisson, bool kLine>
bool TPeakFit::Sum(const double *p, int i0, int i1, double *out, double &total) const
{
   // Sums kept here, where the compiler can hold them in registers: the
   // caller's array might alias the curve.
   double s[kNsums] = {};
   double phi = 0;
   const double *fw = fW.data(), *fy = fY.data();
   const double b = p[kBase], a = p[kAmp], mu = p[kMu], is = 1 / p[kSigma];
   const double slope = kLine ? p[kSlope] : 0, x0u = fX0 - fOrigin;
   const double u = fDx * is, q = std::exp(-u * u);
   const double centre = std::min(std::max((mu - fX0) / fDx, double(i0)), double(i1 - 1));
   const int ic = std::lround(centre);
   const double tc = (fX0 + ic * fDx - mu) * is, ec = std::exp(-0.5 * tc * tc);

   // One step's share of the sums, or two steps' in the lanes of a vector.
   auto add = [&](auto *acc, auto c, auto W, auto e, auto t, auto ux) __attribute__((always_inline)) {
      const auto et = e * t, et2 = et * t, We = W * e, Wet = We * t, Wet2 = Wet * t, cet2 = c * et2;
      acc[kW] += W;
      acc[kWe] += We;
      acc[kWet] += Wet;
      acc[kWet2] += Wet2;
      acc[kWe2] += We * e;
      acc[kWe2t] += Wet * e;
      acc[kWe2t2] += Wet2 * e;
      acc[kWe2t3] += Wet2 * et;
      acc[kWe2t4] += Wet2 * et2;
      acc[kC] += c;
      acc[kCe] += c * e;
      acc[kCet] += c * et;
      acc[kCet2] += cet2;
      acc[kCet3] += cet2 * t;
      acc[kCet4] += cet2 * t * t;
      if (kLine) {
         const auto Wu = W * ux, Wue = Wu * e;
         acc[kWu] += Wu;
         acc[kWu2] += Wu * ux;
         acc[kWue] += Wue;
         acc[kWuet] += Wue * t;
         acc[kWuet2] += Wue * t * t;
         acc[kCu] += c * ux;
      }
   };
   auto step = [&](int i, double e) __attribute__((always_inline)) {
      const double w = fw[i];
      if (w == 0)
         return true;
      const double ux = kLine ? x0u + i * fDx : 0;
      const double y = fy[i], f = b + slope * ux + a * e;
      double c, W;
      if (!Term<kPoisson>(y, f, w, fRef, fInvRef, phi, c, W))
         return false;
      add(s, c, W, e, (fX0 + i * fDx - mu) * is, ux);
      return true;
   };

   if constexpr (!kPoisson) {
      // Chi-square: two steps at a time, each in a lane of a vector (a step
      // left out has weight 0 and adds 0), the Gaussian of each lane by a
      // recurrence over two steps, e(t + 2u) = e(t) r(t) r(t + u).
      typedef double V2 __attribute__((vector_size(16)));
      V2 v[kNsums] = {}, vphi = {};
      const double q4 = q * q * q * q;
      auto pairs = [&](int from, int to, int dir, double e0, double r0) __attribute__((always_inline)) {
         V2 ev = {e0, e0 * r0}, rv = {r0 * r0 * q, r0 * r0 * q * q * q};
         int k = from;
         for (; dir > 0 ? k + 1 < to : k - 1 > to; k += 2 * dir, ev *= rv, rv *= q4) {
            const int j = k + dir;
            const V2 w = {fw[k], fw[j]}, y = {fy[k], fy[j]}, at = {double(k), double(j)};
            const V2 ux = kLine ? x0u + at * fDx : V2{0, 0};
            const V2 res = y - (b + slope * ux + a * ev), c = -w * res;
            vphi += 0.5 * w * res * res;
            add(v, c, w, ev, (fX0 + at * fDx - mu) * is, ux);
         }
         return std::pair<int, double>(k, ev[0]);
      };
      const auto right = pairs(ic, i1, 1, ec, std::exp(-tc * u - 0.5 * u * u));
      if (right.first < i1)
         step(right.first, right.second);
      const double rl = std::exp(tc * u - 0.5 * u * u);
      const auto left = pairs(ic - 1, i0 - 1, -1, ec * rl, rl * q);
      if (left.first > i0 - 1)
         step(left.first, left.second);
      for (int k = 0; k < kNsums; ++k)
         s[k] += v[k][0] + v[k][1];
      phi += vphi[0] + vphi[1];
   } else {
      double e = ec, r = std::exp(-tc * u - 0.5 * u * u);
      for (int i = ic; i < i1; ++i, e *= r, r *= q)
         if (!step(i, e))
            return false;
      e = ec;
      r = std::exp(tc * u - 0.5 * u * u);
      for (int i = ic - 1; i >= i0; --i) {
         e *= r;
         r *= q;
         if (!step(i, e))
            return false;
      }
   }
   for (int k = 0; k < kNsums; ++k)
      out[k] += s[k];
   total += phi;
   return true;
}

bool TPeakFit::Evaluate(const double *p, Point &at) const
{
   const double b = p[kBase], a = p[kAmp], mu = p[kMu], sigma = p[kSigma];
   const double slope = fLinear ? p[kSlope] : 0;
   if (!(std::isfinite(b) && std::isfinite(a) && std::isfinite(mu) && sigma > 0 && std::isfinite(sigma) &&
         std::isfinite(slope)))
      return false;

   // The steps where the peak is above exp(-kReach) of the baseline, in steps
   // from the peak; all of them without a baseline (or where a sloping one
   // comes to 0 inside the scan).
   const double lowest = std::fabs(b) - std::fabs(slope) * 0.5 * fN * std::fabs(fDx);
   const double ratio = std::fabs(a) / std::max(lowest, 0.0);
   const double reach = std::sqrt(2 * (std::log(std::max(ratio, 1.0)) + kReach)) * sigma / fDx;
   const double centre = (mu - fX0) / fDx;
   int i0 = 0, i1 = fN;
   if (std::isfinite(reach)) {
      i0 = std::min(std::max(std::floor(centre - reach), 0.0), double(fN));
      i1 = std::min(std::max(std::ceil(centre + reach) + 1, double(i0)), double(fN));
   }

   double s[kNsums] = {};
   double phi = 0;
   bool summed = true;
   if (i1 > i0) {
      if (fLinear)
         summed = fPoisson ? Sum<true, true>(p, i0, i1, s, phi) : Sum<false, true>(p, i0, i1, s, phi);
      else
         summed = fPoisson ? Sum<true, false>(p, i0, i1, s, phi) : Sum<false, false>(p, i0, i1, s, phi);
   }
   if (!summed)
      return false;

   // The far steps see the baseline alone.
   if (fLinear) {
      auto far = [&](int from, int to) {
         for (int i = from; i < to; ++i) {
            const double w = fW[i];
            if (w == 0)
               continue;
            const double u = fX0 - fOrigin + i * fDx, f = b + slope * u, y = fY[i];
            double c, W;
            if (!(fPoisson ? Term<true>(y, f, w, fRef, fInvRef, phi, c, W)
                           : Term<false>(y, f, w, fRef, fInvRef, phi, c, W)))
               return false;
            s[kC] += c;
            s[kW] += W;
            s[kCu] += c * u;
            s[kWu] += W * u;
            s[kWu2] += W * u * u;
         }
         return true;
      };
      if (!far(0, i0) || !far(i1, fN))
         return false;
   } else if (fPoisson) {
      const double count = fCount[i0] + fCount[fN] - fCount[i1], sum = fSum[i0] + fSum[fN] - fSum[i1];
      if (count > 0) {
         if (sum > 0) {
            if (!(b > 0))
               return false;
            phi += count * (b - fRef) - sum * std::log(b * fInvRef);
            s[kC] += count - sum / b;
            s[kW] += sum / (b * b);
         } else {
            phi += count * (std::max(b, 0.0) - fRef);
            s[kC] += b > 0 ? count : 0;
         }
      }
   } else {
      auto far = [&](int from, int to) {
         for (int i = from; i < to; ++i) {
            const double w = fW[i], r = fY[i] - b;
            phi += 0.5 * w * r * r;
            s[kC] -= w * r;
            s[kW] += w;
         }
      };
      far(0, i0);
      far(i1, fN);
   }

   const double is = 1 / sigma, ai = a * is, ai2 = ai * ai;
   at.F = 2 * phi;
   at.g[kBase] = 2 * s[kC];
   at.g[kAmp] = 2 * s[kCe];
   at.g[kMu] = 2 * ai * s[kCet];
   at.g[kSigma] = 2 * ai * s[kCet2];
   at.g[kSlope] = 2 * s[kCu];
   // Rows base, amp, mu, sigma, slope of the packed triangle.
   const double hf[kPacked] = {s[kW],           s[kWe],          ai * s[kWet],    ai * s[kWet2],    s[kWu],
                               s[kWe2],         ai * s[kWe2t],   ai * s[kWe2t2],  s[kWue],          ai2 * s[kWe2t2],
                               ai2 * s[kWe2t3], ai * s[kWuet],   ai2 * s[kWe2t4], ai * s[kWuet2],   s[kWu2]};
   for (int k = 0; k < kPacked; ++k)
      at.hf[k] = at.hn[k] = 2 * hf[k];
   // The model's second derivatives, each times the first derivative c.
   const double ai1 = 2 * ai * is;
   at.hn[Packed(kAmp, kMu)] += 2 * is * s[kCet];
   at.hn[Packed(kAmp, kSigma)] += 2 * is * s[kCet2];
   at.hn[Packed(kMu, kMu)] += ai1 * (s[kCet2] - s[kCe]);
   at.hn[Packed(kMu, kSigma)] += ai1 * (s[kCet3] - 2 * s[kCet]);
   at.hn[Packed(kSigma, kSigma)] += ai1 * (s[kCet4] - 3 * s[kCet2]);
   return std::isfinite(at.F);
}

// The point a fraction alpha along the step d from p. The step is straight in
// the exponent of the peak, ln amp - (x - mu)^2 / (2 sigma^2) = c0 + c1 x + c2 x^2,
// where the model is the exponential of a linear one: the valleys of a narrow
// peak (amplitude against position and width, for the same height at a step)
// are straight there and curved in the parameters themselves. To first order it
// is the straight step in the parameters. The width goes no lower than floor.
void TPeakFit::Along(const double *p, const double *d, double alpha, double floor, double *q)
{
   q[kBase] = p[kBase] + alpha * d[kBase];
   q[kSlope] = p[kSlope] + alpha * d[kSlope];
   const double a = p[kAmp], sigma = p[kSigma];
   if (!(a > 0)) { // no exponent: straight in the parameters
      for (int k = kAmp; k < kNpar; ++k)
         q[k] = p[k] + alpha * d[k];
      q[kSigma] = std::max(std::fabs(q[kSigma]), floor);
      return;
   }
   // Exponent coefficients about the present peak (c1 = 0 there) and their steps.
   const double s2 = sigma * sigma;
   const double u0 = alpha * d[kAmp] / a, u1 = alpha * d[kMu] / s2, u2 = alpha * d[kSigma] / (s2 * sigma);
   const double c2 = std::max(-0.5 / s2 + u2, -0.5 / (floor * floor));
   if (!(c2 < 0)) { // no longer a peak: as wide as the model allows
      q[kAmp] = NAN;
      return;
   }
   q[kSigma] = 1 / std::sqrt(-2 * c2);
   q[kMu] = p[kMu] - u1 / (2 * c2);
   q[kAmp] = a * std::exp(u0 - u1 * u1 / (4 * c2));
}

// The background under the peak below the give-up level by more than three
// of its errors there (the base's and the slope's, as the caller adds them):
// a broad peak leaves its background so uncertain that a point on the way
// under that level says little of where the minimum lies.
bool TPeakFit::Under(const double *p, const double *hf) const
{
   const double arm = fLinear ? p[kMu] - fOrigin : 0, under = p[kBase] + (fLinear ? p[kSlope] * arm : 0);
   if (!(under < fGiveUpBase))
      return false;
   double diag[kMax];
   if (!InverseDiagonal(hf, fNp, diag))
      return true;
   return under + 3 * std::sqrt(2 * diag[kBase] + (fLinear ? 2 * diag[kSlope] * arm * arm : 0)) < fGiveUpBase;
}

// How far the half maximum of the peak lies beyond [fGiveUpLo, fGiveUpHi] on
// the side where it lies furthest out (negative inside).
double TPeakFit::Beyond(const double *p) const
{
   const double half = 1.1774100225154747 * p[kSigma];
   return std::max(fGiveUpLo - (p[kMu] - half), p[kMu] + half - fGiveUpHi);
}

// The caller's verdict on the point p, with the errors of the Fumili
// Hessian there, as a minimum's would be.
bool TPeakFit::Leaves(const double *p, const Point &at)
{
   double diag[kMax], err[kMax] = {0, 0, 0, 0, 0};
   if (!InverseDiagonal(at.hf, fNp, diag))
      return false;
   for (int k = 0; k < fNp; ++k)
      err[k] = std::sqrt(2 * diag[k]);
   std::copy(p, p + kMax, fPar);
   fF = at.F;
   return fLeave(p, err);
}

TPeakFit::EStatus TPeakFit::Fit(const double *start)
{
   const double floor = fMinSigma > 0 ? fMinSigma : 1e-3 * fDx;
   const int np = fNp;
   double p[kMax] = {start[kBase], start[kAmp], start[kMu], std::max(std::fabs(start[kSigma]), floor),
                     fLinear ? start[kSlope] : 0};
   std::copy(p, p + kMax, fPar);
   std::fill(fErr, fErr + kMax, 0);
   fRef = fPoisson && start[kBase] > 0 ? start[kBase] : 1;
   fInvRef = 1 / fRef;
   fEvaluations = 1;
   fF = NAN;
   Point now, trial;
   if (!Evaluate(p, now))
      return kFailed;

   bool newton = false;
   int idle = 0;
   double beyond = Beyond(p);
   double lambda = 0; // damping, while the undamped steps overshoot
   EStatus status = kFailed;
   while (fEvaluations < kMaxEvaluations) {
      double minus[kMax] = {0, 0, 0, 0, 0};
      for (int k = 0; k < np; ++k)
         minus[k] = -now.g[k];
      // The Newton (or Gauss-Newton) step.
      const double *h = newton ? now.hn : now.hf;
      double d[kMax] = {0, 0, 0, 0, 0};
      bool solved = Solve(h, minus, d, np);
      // Already within the Newton zone: the full Hessian's step at once.
      if (solved && !newton && Dot(d, minus, np) < kNewtonZone) {
         newton = true;
         h = now.hn;
         solved = Solve(h, minus, d, np);
      }
      if (!solved && newton) {
         h = now.hf;
         solved = Solve(h, minus, d, np);
      }
      // At the narrowest width, with the step pointing narrower still: the
      // width stays there and the other parameters are minimised.
      const bool held = solved && p[kSigma] <= floor && d[kSigma] < 0;
      const int fixed = held ? int(kSigma) : -1;
      if (held) {
         d[kSigma] = 0;
         solved = Solve(h, minus, d, np, fixed);
      }
      // The Newton decrement says how far the minimum is.
      const double decrement = solved ? Dot(d, minus, np) : INFINITY;
      if (decrement < kTolerance) {
         status = held ? kAtLimit : kConverged;
         break;
      }
      // Close to the minimum the full Newton step converges quadratically: from
      // a decrement under kLastStep it lands well within the tolerance, so it
      // is taken without another evaluation (the errors are those of its
      // start, hundredths of an error away; the objective is the quadratic
      // model's at its end).
      if (h == now.hn && !held && lambda == 0 && decrement < kLastStep) {
         double q[kMax];
         Along(p, d, 1, floor, q);
         if (std::isfinite(q[kAmp])) {
            std::copy(q, q + kMax, p);
            now.F -= 0.5 * decrement;
            status = kConverged;
            break;
         }
      }
      // Where the Hessian is not positive definite, or the last steps
      // overshot, a damped step (Levenberg-Marquardt, scaled by the diagonal):
      // it keeps out of directions the curve hardly determines, such as the
      // amplitude and position of a peak narrower than a step.
      if (!solved && lambda == 0)
         lambda = 1e-6;
      for (bool first = true; lambda > 0 && (first || !solved) && lambda < 1e6; first = false) {
         if (!first)
            lambda *= 10;
         double damped[kPacked];
         std::copy(h, h + kPacked, damped);
         for (int k = 0; k < np; ++k)
            damped[Packed(k, k)] += lambda * now.hf[Packed(k, k)];
         solved = Solve(damped, minus, d, np, fixed);
      }
      const double slope = -Dot(d, minus, np);
      if (!solved || !(slope < 0))
         break;

      // Backtracking along the step, as a line search of Minuit's does: a step
      // out of the model's domain or one that does not lower the objective
      // enough is shortened.
      double alpha = 1, q[kMax];
      bool better = false;
      for (int cut = 0; cut < 12 && !better && fEvaluations < kMaxEvaluations; ++cut) {
         Along(p, d, alpha, floor, q);
         ++fEvaluations;
         const bool valid = Evaluate(q, trial);
         better = valid && trial.F <= now.F + 1e-4 * alpha * slope;
         if (!better) {
            // The minimum of the parabola through F(0), F'(0) and F(alpha),
            // kept between a tenth and a half of the step.
            double next = 0.5 * alpha;
            if (valid && trial.F > now.F + alpha * slope)
               next = -slope * alpha * alpha / (2 * (trial.F - now.F - alpha * slope));
            alpha = std::min(std::max(next, 0.1 * alpha), 0.5 * alpha);
         }
      }
      if (!better)
         break;
      // A step cut short calls for more damping, a full one for less.
      if (alpha < 0.25)
         lambda = std::max(10 * lambda, 1e-2);
      else if (alpha == 1)
         lambda = lambda > 1e-6 ? lambda / 3 : 0;
      // A flat valley without a minimum (a peak drifted out of the scan, say):
      // the objective no longer moves.
      idle = now.F - trial.F < 1e-9 * (1 + std::fabs(now.F)) ? idle + 1 : 0;
      std::copy(q, q + kMax, p);
      now = trial;
      if (idle >= 3 || !(p[kMu] >= fGiveUpLo && p[kMu] <= fGiveUpHi && p[kSigma] <= fGiveUpSigma) ||
          Under(p, now.hf))
         break;
      const double out = Beyond(p);
      if (fLeave && fEvaluations >= fLeaveAfter && out > 0 && out > beyond && Leaves(p, now))
         break;
      beyond = out;
      newton = newton || decrement < kNewtonZone;
   }

   std::copy(p, p + kMax, fPar);
   fF = now.F;
   if (status != kConverged)
      return status;
   // Errors: ROOT's for a likelihood (up 0.5 on -ln L) or a chi-square (up 1),
   // both the diagonal of twice the inverse Hessian of this objective.
   double diag[kMax];
   if (!InverseDiagonal(now.hf, np, diag))
      return kFailed;
   for (int k = 0; k < np; ++k)
      fErr[k] = std::sqrt(2 * diag[k]);
   return kConverged;
}
