// The fitter on generated rocking curves: parameters near the truth for the
// shapes a crystal gives, and curves without a fittable peak left drawable.
#include "Fixtures.h"

#include "selkaro.h"

#include "TCanvas.h"
#include "TF1.h"
#include "TFitResult.h"
#include "TH1D.h"
#include "TList.h"
#include "TROOT.h"
#include "TRandom3.h"
#include "TSystem.h"
#include "Math/MinimizerOptions.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace {

// A rocking curve of counts: Poisson noise on a Gaussian peak over a flat
// baseline, sampled at the centres of `steps` bins from 0 to `steps`.
struct Shape {
   const char *name;
   double base, amp, mu, sigma; // counts and rocking steps
   double muTolerance;          // steps; about four standard deviations of the fitted mu
   double scale = 1;            // contents divided by this, with errors to match (not counts)
   double uradPerStep = 0;      // axis rescaled to microradians as the picker does
   int steps = 200;
};

TH1D Generate(const Shape &s, unsigned seed = 7)
{
   TH1D h("curve", s.name, s.steps, 0, s.steps);
   h.SetDirectory(nullptr);
   if (s.scale != 1)
      h.Sumw2();
   TRandom3 rng(seed);
   for (int i = 1; i <= s.steps; ++i) {
      const double t = (i - 0.5 - s.mu) / s.sigma;
      const double n = rng.Poisson(s.base + s.amp * std::exp(-0.5 * t * t));
      h.SetBinContent(i, n / s.scale);
      if (s.scale != 1)
         h.SetBinError(i, std::sqrt(n) / s.scale);
   }
   if (s.uradPerStep != 0)
      h.GetXaxis()->SetLimits(0, s.steps * s.uradPerStep);
   h.ResetStats();
   return h;
}

// Runs the fit and keeps what it printed.
struct Fitted {
   TFitResultPtr result;
   std::string out, err;
};

Fitted Fit(TH1D *curve)
{
   Fitted f;
   testing::internal::CaptureStdout();
   testing::internal::CaptureStderr();
   {
      selkaro fitter(nullptr);
      f.result = fitter.FitRC(curve);
   }
   f.out = testing::internal::GetCapturedStdout();
   f.err = testing::internal::GetCapturedStderr();
   return f;
}

int CountNamed(TList *list, const char *name)
{
   int n = 0;
   for (TObject *obj : *list)
      n += TString(obj->GetName()) == name;
   return n;
}

class SelkaroTest : public MirovanTest {};

class FitShape : public MirovanTest, public testing::WithParamInterface<Shape> {};

} // namespace

TEST_P(FitShape, ParametersNearTheTruth)
{
   const Shape &s = GetParam();
   TH1D h = Generate(s);
   const Fitted f = Fit(&h);
   EXPECT_EQ(f.out, "");
   EXPECT_EQ(f.err, "");
   ASSERT_EQ(int(f.result), 0);
   ASSERT_TRUE(f.result->IsValid());

   ASSERT_EQ(h.GetListOfFunctions()->GetSize(), 1);
   TF1 *shape = h.GetFunction("rcshape");
   ASSERT_NE(shape, nullptr);
   EXPECT_TRUE(shape->TestBit(TF1::kNotDraw)); // stored, not drawn: the caller decides
   EXPECT_EQ(gROOT->GetListOfFunctions()->FindObject("rcshape"), nullptr);
   const char *names[] = {"base", "amp", "mu", "sigma"};
   for (int i = 0; i < 4; ++i)
      EXPECT_STREQ(shape->GetParName(i), names[i]);

   // The truth in the curve's own units: counts over the scale, steps or urad.
   const double x = s.uradPerStep != 0 ? s.uradPerStep : 1;
   const double truth[] = {s.base / s.scale, s.amp / s.scale, s.mu * x, s.sigma * x};
   for (int i = 0; i < 4; ++i) {
      const double value = i == 3 ? std::fabs(f.result->Parameter(i)) : f.result->Parameter(i);
      EXPECT_EQ(shape->GetParameter(i), value) << names[i];
      const double error = f.result->ParError(i);
      ASSERT_TRUE(error > 0 && std::isfinite(error)) << names[i];
      EXPECT_LT(std::fabs(value - truth[i]), 4 * error) << names[i] << " = " << value << " +- " << error;
   }
   EXPECT_GT(shape->GetParameter(3), 0);
   EXPECT_NEAR(shape->GetParameter(2), s.mu * x, s.muTolerance * x);
}

INSTANTIATE_TEST_SUITE_P(Shapes, FitShape,
                         testing::Values(Shape{"Typical", 20, 400, 96.3, 6, 0.4},
                                         Shape{"Sharp", 20, 800, 101.2, 0.7, 0.1}, Shape{"Broad", 20, 150, 90, 30, 1.5},
                                         Shape{"NearLowEdge", 20, 400, 4, 6, 1.2},
                                         Shape{"NearHighEdge", 20, 400, 196.5, 6, 1.2},
                                         Shape{"LowCounts", 1, 6, 120, 5, 3},
                                         Shape{"MonitorNormalised", 200, 2000, 96.3, 6, 0.4, 1.7},
                                         Shape{"AxisInMicroradians", 20, 400, 96.3, 6, 0.4, 1, 0.5},
                                         Shape{"ShortScan", 20, 300, 11, 3, 0.5, 1, 0, 24}),
                         [](const testing::TestParamInfo<Shape> &info) { return std::string(info.param.name); });

TEST_F(SelkaroTest, NullAndEmptyCurvesAreLeftAlone)
{
   Fitted f = Fit(nullptr);
   EXPECT_EQ(int(f.result), -1);
   EXPECT_EQ(f.out + f.err, "");

   TH1D empty("empty", "", 200, 0, 200);
   empty.SetDirectory(nullptr);
   f = Fit(&empty);
   EXPECT_EQ(int(f.result), -1);
   EXPECT_EQ(f.out + f.err, "");
   EXPECT_EQ(empty.GetListOfFunctions()->GetSize(), 0);
   EXPECT_EQ(empty.GetEntries(), 0);

   // Counts in the overflow only: nothing in the scan to fit.
   TH1D outside("outside", "", 200, 0, 200);
   outside.SetDirectory(nullptr);
   outside.SetBinContent(201, 50);
   outside.SetBinContent(0, 30);
   f = Fit(&outside);
   EXPECT_EQ(int(f.result), -1);
   EXPECT_EQ(outside.GetListOfFunctions()->GetSize(), 0);
   EXPECT_EQ(outside.GetBinContent(201), 50);
}

// Curves with content but no peak the fit can use. Each keeps an "rcshape" with
// finite parameters, prints nothing, and draws with its fit on a batch canvas.
TEST_F(SelkaroTest, CurvesWithoutAFittablePeakStayDrawable)
{
   const double nan = std::numeric_limits<double>::quiet_NaN();
   const double inf = std::numeric_limits<double>::infinity();
   TRandom3 rng(5);
   auto peak = [](int i) { return 10 + 100 * std::exp(-0.5 * std::pow((i - 100.5) / 5, 2)); };
   struct Case {
      const char *name;
      int bins;
      std::function<double(int)> content;
      bool flat; // not fitted: the flat baseline at the mean level
      bool emptyAxis = false;
   } cases[] = {
      {"flat noise", 200, [&](int) { return double(rng.Poisson(20)); }, true},
      {"constant", 200, [](int) { return 5.0; }, true},
      {"dip", 200, [&](int i) { return std::round(200 - peak(i)); }, true},
      {"three bins", 3, [](int i) { return 10.0 * i; }, true},
      {"infinite bin", 200, [&](int i) { return i == 3 ? inf : 10.0; }, true},
      {"nan bin", 200, [&](int i) { return i == 30 ? nan : std::round(peak(i)); }, false},
      {"overflowing peak", 200, [&](int i) { return 1e300 * peak(i); }, false},
      {"empty axis range", 200, [&](int i) { return std::round(peak(i)); }, true, true},
   };
   TCanvas canvas("fits", "fits", 600, 500);
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      TH1D h("h", c.name, c.bins, 0, c.bins);
      h.SetDirectory(nullptr);
      for (int i = 1; i <= c.bins; ++i)
         h.SetBinContent(i, c.content(i));
      if (c.emptyAxis)
         h.GetXaxis()->SetLimits(0, 0);
      h.ResetStats();

      const Fitted f = Fit(&h);
      EXPECT_EQ(f.out + f.err, "");
      if (c.flat) {
         EXPECT_EQ(int(f.result), -1);
      } else {
         EXPECT_NE(int(f.result), 0);
      }
      ASSERT_EQ(CountNamed(h.GetListOfFunctions(), "rcshape"), 1);
      TF1 *shape = h.GetFunction("rcshape");
      for (int i = 0; i < 4; ++i)
         EXPECT_TRUE(std::isfinite(shape->GetParameter(i))) << i;
      EXPECT_GT(shape->GetParameter(3), 0);
      if (c.flat) {
         double sum = 0;
         int n = 0;
         for (int i = 1; i <= c.bins; ++i) {
            if (std::isfinite(h.GetBinContent(i))) {
               sum += h.GetBinContent(i);
               ++n;
            }
         }
         EXPECT_EQ(shape->GetParameter(1), 0);
         EXPECT_DOUBLE_EQ(shape->GetParameter(0), sum / n);
      }

      shape->ResetBit(TF1::kNotDraw);
      canvas.cd();
      h.Draw();
      const std::string png = Path(std::string("fit-") + std::to_string(&c - cases) + ".png");
      testing::internal::CaptureStderr();
      canvas.Update();
      canvas.SaveAs(png.c_str());
      const std::string drawn = testing::internal::GetCapturedStderr();
      if (!c.emptyAxis) { // ROOT rightly complains about the frame of an empty axis
         EXPECT_EQ(drawn.find("Error"), std::string::npos) << drawn;
         EXPECT_EQ(drawn.find("Warning"), std::string::npos) << drawn;
      }
      FileStat_t st;
      ASSERT_EQ(gSystem->GetPathInfo(png.c_str(), st), 0);
      EXPECT_GT(st.fSize, 0);
      canvas.Clear();
   }
}

TEST_F(SelkaroTest, RefitReplacesTheFunction)
{
   const Shape typical{"Typical", 20, 400, 96.3, 6, 0.4};
   TH1D h = Generate(typical);
   Fit(&h);
   const double mu = h.GetFunction("rcshape")->GetParameter(2);
   Fit(&h);
   EXPECT_EQ(h.GetListOfFunctions()->GetSize(), 1);
   EXPECT_EQ(h.GetFunction("rcshape")->GetParameter(2), mu);

   // The same curve without its peak: the earlier fit gives way to the flat baseline.
   TH1D noise = Generate({"Noise", 20, 0, 96.3, 6, 0});
   for (int i = 1; i <= h.GetNbinsX(); ++i)
      h.SetBinContent(i, noise.GetBinContent(i));
   h.ResetStats();
   EXPECT_EQ(int(Fit(&h).result), -1);
   ASSERT_EQ(h.GetListOfFunctions()->GetSize(), 1);
   EXPECT_EQ(h.GetFunction("rcshape")->GetParameter(1), 0);

   // Errors all zero: a chi-square has no point to fit, and the earlier fit
   // does not survive either.
   TH1D weighted = Generate({"Weighted", 20, 400, 96.3, 6, 0.4, 1.7});
   Fit(&weighted);
   ASSERT_NE(weighted.GetFunction("rcshape")->GetParameter(1), 0);
   for (int i = 1; i <= weighted.GetNbinsX(); ++i)
      weighted.SetBinError(i, 0);
   const Fitted none = Fit(&weighted);
   EXPECT_EQ(none.out + none.err, "");
   EXPECT_EQ(int(none.result), -1);
   ASSERT_EQ(weighted.GetListOfFunctions()->GetSize(), 1);
   EXPECT_EQ(weighted.GetFunction("rcshape")->GetParameter(1), 0);

   // And the peak back: fitted again.
   TH1D again = Generate(typical);
   for (int i = 1; i <= h.GetNbinsX(); ++i)
      h.SetBinContent(i, again.GetBinContent(i));
   h.ResetStats();
   EXPECT_EQ(int(Fit(&h).result), 0);
   ASSERT_EQ(h.GetListOfFunctions()->GetSize(), 1);
   EXPECT_EQ(h.GetFunction("rcshape")->GetParameter(2), mu);
}

// A default minimiser chosen at the prompt, chatty and with few calls, changes
// neither the fit nor its silence.
TEST_F(SelkaroTest, IgnoresTheProcessWideFitDefaults)
{
   using ROOT::Math::MinimizerOptions;
   const std::string type = MinimizerOptions::DefaultMinimizerType();
   const std::string algo = MinimizerOptions::DefaultMinimizerAlgo();
   const int print = MinimizerOptions::DefaultPrintLevel(), calls = MinimizerOptions::DefaultMaxFunctionCalls();
   MinimizerOptions::SetDefaultMinimizer("Minuit", "Simplex");
   MinimizerOptions::SetDefaultPrintLevel(3);
   MinimizerOptions::SetDefaultMaxFunctionCalls(5);

   TH1D h = Generate({"Typical", 20, 400, 96.3, 6, 0.4});
   const Fitted f = Fit(&h);

   MinimizerOptions::SetDefaultMinimizer(type.c_str(), algo.c_str());
   MinimizerOptions::SetDefaultPrintLevel(print);
   MinimizerOptions::SetDefaultMaxFunctionCalls(calls);

   EXPECT_EQ(f.out + f.err, "");
   ASSERT_EQ(int(f.result), 0);
   EXPECT_NE(f.result->MinimizerType().find("Fumili2"), std::string::npos) << f.result->MinimizerType();
   EXPECT_NEAR(h.GetFunction("rcshape")->GetParameter(2), 96.3, 0.4);
}
