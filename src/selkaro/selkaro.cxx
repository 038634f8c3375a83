#include "selkaro.h"

#include "TPeakEstimate.h"

#include "Foption.h"
#include "HFitInterface.h"
#include "TF1.h"
#include "TFitResult.h"
#include "TH1D.h"
#include "TList.h"
#include "TMath.h"
#include "Fit/DataRange.h"
#include "Math/MinimizerOptions.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const int kNpar = 4;

// Gaussian peak on a flat baseline; the width enters squared, so its sign is free
// during the fit and is made positive afterwards.
double RcShape(double *x, double *p)
{
   const double t = (x[0] - p[2]) / p[3];
   return p[0] + p[1] * std::exp(-0.5 * t * t);
}

bool HasSignal(const TH1D &h)
{
   for (int i = 1; i <= h.GetNbinsX(); ++i)
      if (h.GetBinContent(i) != 0)
         return true;
   return false;
}

// Fit settings of every call: this fitter's own, independent of the process-wide
// defaults, so that a choice of minimiser made at the prompt cannot change it and
// concurrent fits share nothing. Fumili2 suits a least-squares or likelihood fit
// of a smooth model and needs a few iterations where Migrad needs dozens.
ROOT::Math::MinimizerOptions FitSettings()
{
   ROOT::Math::MinimizerOptions o;
   o.SetMinimizerType("Minuit2");
   o.SetMinimizerAlgorithm("Fumili2");
   o.SetPrintLevel(0);
   o.SetStrategy(1);
   o.SetTolerance(0.01);
   o.SetMaxFunctionCalls(200);
   return o;
}

bool Usable(const TF1 &f)
{
   for (int i = 0; i < kNpar; ++i)
      if (!std::isfinite(f.GetParameter(i)))
         return false;
   return f.GetParameter(3) != 0;
}

// The flat baseline at the mean level of the curve, amplitude 0: what the curve
// carries as "rcshape" when no peak was fitted.
void MakeFlat(TF1 &f, const TH1D &curve, const TPeakEstimate &s)
{
   double sum = 0;
   int finite = 0;
   for (int i = 1; i <= curve.GetNbinsX(); ++i) {
      const double c = curve.GetBinContent(i);
      if (std::isfinite(c)) {
         sum += c;
         ++finite;
      }
   }
   const TAxis *ax = curve.GetXaxis();
   const double mu = std::isfinite(s.GetMu()) ? s.GetMu() : 0.5 * (ax->GetXmin() + ax->GetXmax());
   const double sigma = s.GetSigma() > 0 && std::isfinite(s.GetSigma()) ? s.GetSigma() : 1;
   f.SetParameters(finite ? sum / finite : 0, 0, mu, sigma);
   const double zero[kNpar] = {0, 0, 0, 0};
   f.SetParErrors(zero);
   f.SetChisquare(0);
   f.SetNDF(0);
}

} // namespace

selkaro::selkaro(TTree *tree) : fTree(tree) {}

selkaro::~selkaro() = default;

TFitResultPtr selkaro::FitRC(TH1D *curve)
{
   // Nothing to fit: say so through the result, leave the curve untouched.
   if (!curve || !HasSignal(*curve))
      return TFitResultPtr(-1);

   // Whatever "rcshape" the curve carries after this call is this call's.
   if (TObject *old = curve->GetListOfFunctions()->FindObject("rcshape")) {
      curve->GetListOfFunctions()->Remove(old);
      delete old;
   }

   const TAxis *ax = curve->GetXaxis();
   const double xmin = ax->GetXmin(), xmax = ax->GetXmax();
   const int n = curve->GetNbinsX();
   const bool weighted = curve->GetSumw2N() != 0;
   std::vector<double> x(n), y(n), variance(weighted ? n : 0);
   for (int i = 0; i < n; ++i) {
      x[i] = ax->GetBinCenter(i + 1);
      y[i] = curve->GetBinContent(i + 1);
      if (weighted)
         variance[i] = std::pow(curve->GetBinError(i + 1), 2);
   }
   TPeakEstimate s;
   s.Estimate(n, x.data(), y.data(), weighted ? variance.data() : nullptr, ax->GetBinWidth(1));

   // A per-call function kept off gROOT's shared list: concurrent fitters would
   // otherwise replace each other's "rcshape" there.
   TF1 shape("rcshape", RcShape, xmin, xmax, kNpar, 1, TF1::EAddToList::kNo);
   shape.SetParNames("base", "amp", "mu", "sigma");
   shape.SetParameters(s.GetBase(), s.GetAmp(), s.GetMu(), s.GetSigma());

   // Counts on a baseline are fitted with the Poisson likelihood, which stays
   // unbiased on weak curves where a chi-square with errors from the contents
   // pulls the baseline down; other curves by chi-square, which leaves out the
   // bins without an error.
   TFitResultPtr result(-1);
   if (s.IsFittable()) {
      Foption_t opt;
      opt.Quiet = 1;       // "Q"
      opt.Nograph = 1;     // "0": stored on the curve, not drawn; the caller decides
      opt.StoreResult = 1; // "S"
      opt.Like = s.IsLikelihood();
      ROOT::Fit::DataRange range(xmin, xmax);
      result = ROOT::Fit::FitObject(curve, &shape, opt, FitSettings(), "", range);
   }

   TF1 *stored = curve->GetFunction("rcshape");
   if (stored && Usable(*stored)) {
      stored->SetParameter(3, std::fabs(stored->GetParameter(3)));
      return result;
   }

   // No peak fitted: the curve still carries an "rcshape", the flat baseline, so
   // that callers can rely on finding it and drawing it shows plainly that there
   // is no peak.
   if (!stored) {
      stored = new TF1(shape);
      stored->SetBit(TF1::kNotDraw);
      stored->SetParent(curve);
      curve->GetListOfFunctions()->Add(stored);
   }
   MakeFlat(*stored, *curve, s);
   return result;
}
