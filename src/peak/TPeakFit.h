// A fast fit of one curve on equal steps to a Gaussian peak on a flat baseline,
//    f(x) = base + amp exp(-((x - mu) / sigma)^2 / 2),
// or on a straight one, base + slope (x - origin) in place of base,
// the fitting stage's work horse: a Newton minimiser for this one
// four-parameter model with analytic derivatives, some ten microseconds a
// curve where a general minimiser through TH1::Fit takes a few hundred.
//
// It minimises what ROOT's fit of a histogram minimises: for counts the Poisson
// likelihood (as the deviance 2 sum [f - y ln f], up to a constant), otherwise
// the chi-square sum w (y - f)^2; the model is taken at the centre of each step.
// Far from the minimum the step is Gauss-Newton, with the Fumili form of the
// Hessian from the first derivatives alone, which follows much the path of
// ROOT's Fumili2 to the same minimum; close to it, Newton with the full Hessian
// (the model's second derivatives too), which converges quadratically where
// the Fumili form crawls (weak peaks). Each step is searched back along, as
// Minuit does, on a line straight in the exponent of the peak (see Along());
// steps that overshoot get Levenberg-Marquardt damping. The errors are those of
// the inverse Fumili Hessian at the minimum, as ROOT's Fumili2 fit reports them.
//
// Cost: each evaluation visits only the steps where the peak still matters
// (beyond about nine widths it is below 1e-18 of the baseline, and the steps
// there are summed in closed form), and the Gaussian is built by a recurrence
// of two multiplications a step instead of an exponential. A fit takes four to
// six evaluations; it gives up after kMaxEvaluations, so that no curve costs
// more than about ten times the usual.
//
// An object is one worker's: it keeps the curve it was given.
#ifndef MIROVAN_TPEAKFIT_H
#define MIROVAN_TPEAKFIT_H

#include <cmath>
#include <functional>
#include <utility>
#include <vector>

class TPeakFit {
public:
   // The flat model's four parameters; the linear background adds its slope
   // per unit of x about the middle of the scan (GetSlopeOrigin()).
   enum EPar { kBase, kAmp, kMu, kSigma, kNpar, kSlope = kNpar, kNparLinear };

   // How a fit ended: at a minimum; at a minimum on the lower limit of the
   // width, which the peak would cross if it could (a spike narrower than the
   // model resolves); or without one within kMaxEvaluations.
   enum EStatus { kConverged, kAtLimit, kFailed };

   static constexpr int kMaxEvaluations = 40;

   // The curve: n steps, step i at x0 + i dx, contents y. Without weights it is
   // fitted as counts by the Poisson likelihood over the finite contents;
   // with weights (1 / variance) by chi-square over the steps whose weight is
   // positive and whose content is finite.
   // With `slope` the background is the line base + slope (x - origin).
   void SetData(int n, double x0, double dx, const double *y, const double *weights = nullptr, bool slope = false);
   double GetSlopeOrigin() const { return fOrigin; }
   int GetNpar() const { return fNp; }

   // The narrowest width the fit goes to (default a thousandth of a step).
   void SetMinSigma(double sigma) { fMinSigma = sigma; }
   // The fit gives up (kFailed) once its peak has moved out of [lo, hi],
   // grown broader than `sigma`, or its background under the peak fallen
   // below `base` by more than three of its errors, for a caller to whom
   // such a peak is no answer (default: never).
   void SetGiveUp(double lo, double hi, double sigma, double base = -INFINITY)
   {
      fGiveUpLo = lo;
      fGiveUpHi = hi;
      fGiveUpSigma = sigma;
      fGiveUpBase = base;
   }

   // A caller's verdict on a point the fit has reached, with the errors it
   // would have there: true ends the fit at that point (kFailed).
   using Leave = std::function<bool(const double *par, const double *err)>;
   // From `after` evaluations on, asks `leave` at every point where the
   // peak's half maximum lies beyond [lo, hi] of SetGiveUp() and has just
   // moved further out: a fit that follows a hump out of the scan crawls
   // along a valley without a minimum (a peak ever broader on a line that
   // takes up its tail) to the last evaluation, and a caller that judges
   // such a point alike as a minimum and as a fit that did not converge
   // need not wait for it (default: never asked).
   void SetLeave(int after, Leave leave)
   {
      fLeaveAfter = after;
      fLeave = std::move(leave);
   }

   // Minimises from start[kNpar]. The parameters are then the minimum's (sigma
   // positive), or the last point's; the errors are set at a minimum that is
   // not on the limit (kConverged).
   EStatus Fit(const double *start);

   const double *GetParameters() const { return fPar; }
   const double *GetErrors() const { return fErr; }
   // Evaluations of the objective (with its derivatives) the last fit took.
   int GetNevaluations() const { return fEvaluations; }
   // The goodness of the last point: chi-square, or for counts the Poisson
   // deviance 2 sum [f - y + y ln(y / f)] (Baker and Cousins' chi-square), and
   // the steps it was taken over.
   double GetChi2() const;
   int GetNpoints() const { return fPoints; }

private:
   struct Point; // the objective and its derivatives at one set of parameters
   bool Evaluate(const double *p, Point &at) const;
   bool Under(const double *p, const double *hf) const;
   double Beyond(const double *p) const;
   bool Leaves(const double *p, const Point &at);
   static void Along(const double *p, const double *d, double alpha, double floor, double *q);
   template <bool kPoisson, bool kLine>
   bool Sum(const double *p, int i0, int i1, double *s, double &phi) const;

   int fN = 0;
   double fX0 = 0, fDx = 1, fMinSigma = 0;
   bool fPoisson = true;
   double fRef = 1, fInvRef = 1;   // reference level of the deviance, for its precision
   std::vector<double> fY, fW;     // contents, and weights (0: left out)
   std::vector<double> fCount;     // Poisson: prefix sums of the points taken ...
   std::vector<double> fSum;       // ... and of their contents, for the far steps
   bool fLinear = false;
   double fGiveUpLo = -INFINITY, fGiveUpHi = INFINITY, fGiveUpSigma = INFINITY, fGiveUpBase = -INFINITY;
   int fLeaveAfter = 0;
   Leave fLeave;
   int fNp = kNpar;
   double fOrigin = 0;
   double fPar[kNparLinear] = {0, 0, 0, 1, 0};
   double fErr[kNparLinear] = {0, 0, 0, 0, 0};
   int fEvaluations = 0;
   int fPoints = 0;
   double fF = 0; // the objective at the last point
};

#endif
