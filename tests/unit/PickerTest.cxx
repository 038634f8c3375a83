// The point picker, driven through the canvas's own event handling: PickOn sets
// it up, every event of the main canvas runs the command "rcPointPicker", and
// the single-pixel canvas shows the curve of the camera pixel under the cursor
// and its fit.
#include "Fixtures.h"
#include "Internal.h"

#include "mirovan.h"
#include "selkaro.h"

#include "Buttons.h"
#include "TBufferFile.h"
#include "TCanvas.h"
#include "TExec.h"
#include "TF1.h"
#include "TFile.h"
#include "TFrame.h"
#include "TImage.h"
#include "TMemFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TList.h"
#include "TPave.h"
#include "TPaveStats.h"
#include "TPaveText.h"
#include "TRandom3.h"
#include "TRegexp.h"
#include "TText.h"
#include "TLatex.h"
#include "TROOT.h"
#include "TSystem.h"
#include "TTree.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// One peak per pixel on a baseline that tells the pixels apart: the curve of
// tree entry k sits on 5 + k, its peak at a step that moves with the pixel.
double Peak(int nx, int ix, int iy, int bin)
{
   const double mu = 6 + 2 * ix + iy;
   const double t = (bin - 0.5 - mu) / 1.5;
   return 5.0 + (iy - 1) * nx + (ix - 1) + 300.0 * std::exp(-0.5 * t * t);
}

SampleSpec Peaks(int nx = 4, int ny = 3, int nbins = 20)
{
   SampleSpec spec;
   spec.nx = nx;
   spec.ny = ny;
   spec.nbins = nbins;
   spec.curve = [nx](int ix, int iy, int bin) { return Peak(nx, ix, iy, bin); };
   return spec;
}

int CountNamed(TCollection *list, const char *name)
{
   int n = 0;
   if (list)
      for (TObject *obj : *list)
         n += TString(obj->GetName()) == name;
   return n;
}

class Picker : public MirovanTest {
protected:
   void TearDown() override
   {
      fAna.reset();
      MirovanTest::TearDown();
   }

   // Opens a sample; the file is then the current directory, as at the prompt.
   // Without a scan log, the step calibration is set as if read from one.
   void Open(const SampleSpec &spec = Peaks(), double uradPerStep = 0.5, const std::string &scanlog = "")
   {
      fSpec = spec;
      fAna = std::make_unique<mirovan>("crystal", 7, WriteSample(Path("a.root"), spec).c_str(),
                                       scanlog.empty() ? "none.log" : scanlog.c_str());
      ASSERT_NE(mirovan::fTree, nullptr);
      if (scanlog.empty())
         mirovan::fAngleScaleFactor = uradPerStep;
   }

   static TH2D *Map(const char *name) { return dynamic_cast<TH2D *>(gDirectory->Get(name)); }

   // The maps in millimetres and the object's whole-crystal curve, as
   // Normalize leaves them; returns the curve.
   TH1D *Convert()
   {
      testing::internal::CaptureStdout();
      EXPECT_EQ(fAna->Normalize(), 0);
      testing::internal::GetCapturedStdout();
      return mirovan::fShow;
   }
   // Only the axes in millimetres: converted maps, but no curve yet.
   static void ConvertAxesByHand()
   {
      for (const char *name : kMapNames) {
         TH2D *map = Map(name);
         map->GetXaxis()->SetLimits(0, map->GetNbinsX() * 0.009);
         map->GetYaxis()->SetLimits(0, map->GetNbinsY() * 0.009 * 1.06);
      }
   }

   // PickOn on hmu with the notice it prints taken off standard output.
   std::string PickOn(TH2D *map = nullptr)
   {
      fMap = map ? map : Map("hmu");
      testing::internal::CaptureStdout();
      EXPECT_EQ(fAna->PickOn(fMap), 0);
      return testing::internal::GetCapturedStdout();
   }

   struct Refusal {
      int rc;
      std::string out, err;
   };
   // PickOn expected to refuse: what it said.
   Refusal Refused(TH2D *map)
   {
      testing::internal::CaptureStdout();
      testing::internal::CaptureStderr();
      const int rc = fAna->PickOn(map);
      std::string out = testing::internal::GetCapturedStdout();
      return {rc, out, testing::internal::GetCapturedStderr()};
   }

   // An event at the centre of map bin (ix, iy), located as a user sees it.
   void At(int ix, int iy, EEventType event = kMouseMotion)
   {
      TCanvas *c = mirovan::fCanvas2;
      c->HandleInput(event, c->XtoAbsPixel(fMap->GetXaxis()->GetBinCenter(ix)),
                     c->YtoAbsPixel(fMap->GetYaxis()->GetBinCenter(iy)));
   }

   // Whether the shown histogram holds the curve of pixel (ix, iy).
   testing::AssertionResult Shows(int ix, int iy) const
   {
      TH1D *shown = mirovan::fShow;
      if (!shown)
         return testing::AssertionFailure() << "nothing shown";
      if (shown->GetNbinsX() != fSpec.nbins)
         return testing::AssertionFailure() << shown->GetNbinsX() << " bins";
      // The pixel and where its centre lies on the sample.
      const TString title = TString::Format("rocking curve of pixel (%d, %d) at (%.3f, %.3f) mm", ix, iy,
                                            (ix - 0.5) * 0.009, (iy - 0.5) * 0.009 * 1.06);
      if (title != shown->GetTitle())
         return testing::AssertionFailure() << "titled \"" << shown->GetTitle() << "\"";
      for (int b = 1; b <= fSpec.nbins; ++b)
         if (shown->GetBinContent(b) != fSpec.curve(ix, iy, b))
            return testing::AssertionFailure() << "bin " << b << " holds " << shown->GetBinContent(b) << ", pixel ("
                                               << ix << ", " << iy << ") has " << fSpec.curve(ix, iy, b);
      return testing::AssertionSuccess();
   }

   static int PickerCommands()
   {
      return CountNamed(mirovan::fCanvas2->GetListOfExecs(), "rcPointPicker");
   }

   static TF1 *VisibleFit(TH1D *curve)
   {
      TF1 *fit = curve ? curve->GetFunction("rcshape") : nullptr;
      return fit && !fit->TestBit(TF1::kNotDraw) ? fit : nullptr;
   }

   SampleSpec fSpec;
   std::unique_ptr<mirovan> fAna;
   TH2D *fMap = nullptr;
};

} // namespace

TEST_F(Picker, PickOnConvertedMapShowsTheWholeCrystalCurveWithItsFit)
{
   Open(Peaks(4, 3, 200));
   TH1D *rcurve = Convert();
   const std::string out = PickOn();
   EXPECT_EQ(out, "rcPointPicker initialized - move the cursor over the image\n");

   // The map on the main canvas, carrying the picker command.
   ASSERT_NE(mirovan::fCanvas2, nullptr);
   EXPECT_NE(mirovan::fCanvas2->GetListOfPrimitives()->FindObject(fMap), nullptr);
   EXPECT_EQ(PickerCommands(), 1);
   auto *exec = mirovan::fCanvas2->GetListOfExecs()->FindObject("rcPointPicker");
   EXPECT_STREQ(exec->GetTitle(), "mirovan::PointPicker();");

   // The single-pixel canvas, the current pad, showing the whole-crystal curve.
   TCanvas *pixel = mirovan::fCanvas1;
   ASSERT_NE(pixel, nullptr);
   EXPECT_EQ(pixel, gROOT->GetListOfCanvases()->FindObject("rcpixel"));
   EXPECT_STREQ(pixel->GetTitle(), "single-pixel rocking curve");
   EXPECT_EQ(pixel->GetWindowWidth(), 600u);
   EXPECT_EQ(pixel->GetWindowHeight(), 500u);
   EXPECT_FLOAT_EQ(pixel->GetTopMargin(), 0.12f);
   EXPECT_FLOAT_EQ(pixel->GetLeftMargin(), 0.15f);
   EXPECT_EQ(gPad, pixel);
   EXPECT_EQ(mirovan::fShow, rcurve);
   EXPECT_NE(pixel->GetListOfPrimitives()->FindObject(rcurve), nullptr);
   EXPECT_STREQ(rcurve->GetDrawOption(), "");

   EXPECT_STREQ(rcurve->GetXaxis()->GetTitle(), "rocking angle (#mu^{}rad)");
   EXPECT_STREQ(rcurve->GetYaxis()->GetTitle(), "intensity (counts)");
   EXPECT_FLOAT_EQ(rcurve->GetYaxis()->GetTitleOffset(), 1.6f);
   EXPECT_DOUBLE_EQ(rcurve->GetXaxis()->GetXmin(), 0.0);
   EXPECT_DOUBLE_EQ(rcurve->GetXaxis()->GetXmax(), 100.0); // 200 steps of 0.5 urad
   EXPECT_EQ(rcurve->GetNbinsX(), 200);

   // The pixels peak at steps 9 to 17 (4.5 to 8.5 urad), each 0.75 urad wide.
   TF1 *fit = VisibleFit(rcurve);
   ASSERT_NE(fit, nullptr);
   EXPECT_GT(fit->GetParameter(2), 4.5);
   EXPECT_LT(fit->GetParameter(2), 8.5);
   EXPECT_GT(std::fabs(fit->GetParameter(3)), 0.75);
   EXPECT_LT(std::fabs(fit->GetParameter(3)), 3.0);

   // The fit parameters are in a box of the library's own, not ROOT's statistics box.
   EXPECT_EQ(rcurve->GetListOfFunctions()->FindObject("stats"), nullptr);
   auto *box = dynamic_cast<TPaveText *>(pixel->GetListOfPrimitives()->FindObject("fit"));
   ASSERT_NE(box, nullptr);
   EXPECT_NE(box->GetLineWith("sigma"), nullptr);
   EXPECT_NE(box->GetLineWith("ndf"), nullptr);
}

// Maps still in pixel units are normalised first, whichever of them is shown,
// and only their upper X edge tells; once converted they are left alone.
TEST_F(Picker, PixelUnitMapsAreNormalisedOnceAndTheirCurveShown)
{
   Open(Peaks(4, 3, 200));
   TH2D *hamp = Map("hamp");
   hamp->GetXaxis()->SetLimits(-2, 4); // the lower edge does not matter
   std::string out = PickOn(hamp);
   EXPECT_EQ(out.rfind("Normalizing...", 0), 0u) << out;
   const std::string notice = "rcPointPicker initialized - move the cursor over the image\n";
   EXPECT_EQ(out.substr(out.size() - notice.size()), notice);
   EXPECT_NE(out.find("done\n"), std::string::npos);
   EXPECT_DOUBLE_EQ(Map("hmu")->GetXaxis()->GetXmax(), 4 * 0.009);

   TH1D *rcurve = mirovan::fShow;
   ASSERT_NE(rcurve, nullptr);
   EXPECT_STREQ(rcurve->GetName(), "rcurve");
   EXPECT_EQ(rcurve->GetDirectory(), nullptr);
   EXPECT_NE(mirovan::fCanvas1->GetListOfPrimitives()->FindObject(rcurve), nullptr);
   EXPECT_DOUBLE_EQ(rcurve->GetXaxis()->GetXmax(), 100.0);
   EXPECT_NE(VisibleFit(rcurve), nullptr);

   const double mu = Map("hmu")->GetBinContent(2, 2);
   out = PickOn(hamp);
   EXPECT_EQ(out, notice); // no second normalisation
   EXPECT_EQ(mirovan::fShow, rcurve);
   EXPECT_EQ(Map("hmu")->GetBinContent(2, 2), mu);
   EXPECT_NE(mirovan::fCanvas1->GetListOfPrimitives()->FindObject(rcurve), nullptr);
}

// The whole-crystal curve is a result: picking and slicing show other curves
// in its place, but leave it as it is, and the next PickOn on the converted
// maps shows it again without another pass over the tree.
TEST_F(Picker, WholeCrystalCurveIsKeptThroughPickingAndSlices)
{
   Open();
   PickOn();
   TH1D *rcurve = mirovan::fShow;
   ASSERT_STREQ(rcurve->GetName(), "rcurve");
   const double sum = rcurve->Integral();
   Deletions deletions;
   deletions.Watch(rcurve);

   At(2, 2);
   At(3, 1);
   ASSERT_EQ(fAna->SliceY(fMap, 1), 0);
   fMap = Map("hmu");
   EXPECT_FALSE(deletions.Deleted(rcurve));
   EXPECT_EQ(rcurve->Integral(), sum);
   EXPECT_EQ(mirovan::fCanvas1->GetListOfPrimitives()->FindObject(rcurve), nullptr);

   const std::string out = PickOn(fMap);
   EXPECT_EQ(out, "rcPointPicker initialized - move the cursor over the image\n");
   EXPECT_EQ(mirovan::fShow, rcurve);
   EXPECT_NE(mirovan::fCanvas1->GetListOfPrimitives()->FindObject(rcurve), nullptr);
   EXPECT_NE(VisibleFit(rcurve), nullptr);
   At(3, 1);
   EXPECT_TRUE(Shows(3, 1));
   EXPECT_FALSE(deletions.Deleted(rcurve));
}

// Converted maps, and an object that has no whole-crystal curve yet: one pass
// over the tree makes it, and converts nothing again.
TEST_F(Picker, WholeCrystalCurveIsBuiltWhenThereIsNone)
{
   Open();
   ConvertAxesByHand();
   TH2D *hmu = Map("hmu");
   const double mu = hmu->GetBinContent(2, 2), xmax = hmu->GetXaxis()->GetXmax();

   const std::string out = PickOn(hmu);
   EXPECT_EQ(out, "Normalizing...done\nrcPointPicker initialized - move the cursor over the image\n");
   TH1D *rcurve = mirovan::fShow;
   ASSERT_NE(rcurve, nullptr);
   EXPECT_STREQ(rcurve->GetName(), "rcurve");
   EXPECT_STREQ(rcurve->GetTitle(), "whole crystal rocking curve of sample crystal scan 7");
   EXPECT_NE(mirovan::fCanvas1->GetListOfPrimitives()->FindObject(rcurve), nullptr);
   EXPECT_NE(VisibleFit(rcurve), nullptr);
   EXPECT_EQ(hmu->GetBinContent(2, 2), mu); // not converted again
   EXPECT_EQ(hmu->GetXaxis()->GetXmax(), xmax);

   At(3, 1);
   EXPECT_TRUE(Shows(3, 1));
}

TEST_F(Picker, WholeCrystalCurveThatCannotBeBuiltRefusesPicking)
{
   SampleSpec spec = Peaks();
   spec.maps = false;
   Open(spec);
   for (int m = 0; m < 7; ++m) { // no hpeak
      auto *map = new TH2D(kMapNames[m], kMapNames[m], 4, 0, 4 * 0.009, 3, 0, 3 * 0.009 * 1.06);
      map->Fill(0.01, 0.01);
   }
   TH1D *shown = mirovan::fShow;

   const Refusal r = Refused(Map("hmu"));
   EXPECT_EQ(r.rc, 1);
   EXPECT_EQ(r.err, "mirovan::Normalize error - hpeak histogram not found\n"
                    "mirovan::PickOn error - the whole-crystal curve rcurve could not be built: picking is not "
                    "started\n");
   EXPECT_EQ(r.out, "Normalizing...");
   EXPECT_EQ(mirovan::fShow, shown);
   EXPECT_EQ(gROOT->GetListOfCanvases()->GetSize(), 0);
}

// The four corners of the map name the first and last entries of the first
// and last rows.
TEST_F(Picker, CornerPixelsReadTheirOwnEntries)
{
   Open(Peaks(5, 4));
   Convert();
   PickOn();
   struct Corner {
      int ix, iy;
      Long64_t entry;
   };
   for (Corner c : {Corner{1, 1, 0}, Corner{5, 1, 4}, Corner{1, 2, 5}, Corner{5, 4, 19}}) {
      At(c.ix, c.iy);
      EXPECT_EQ(mirovan::fTree->GetReadEntry(), c.entry) << c.ix << "," << c.iy;
      EXPECT_TRUE(Shows(c.ix, c.iy));
   }
}

TEST_F(Picker, MotionShowsThePixelCurveWithAVisibleFit)
{
   Open();
   Convert();
   PickOn();
   At(3, 2);

   TH1D *shown = mirovan::fShow;
   ASSERT_NE(shown, nullptr);
   EXPECT_EQ(mirovan::fCanvas1->GetListOfPrimitives()->FindObject("rcurve"), nullptr); // shown instead
   EXPECT_STREQ(shown->GetName(), "hshow");
   EXPECT_EQ(shown->GetDirectory(), nullptr);
   EXPECT_TRUE(Shows(3, 2)); // titled "rocking curve of pixel (3, 2)"
   EXPECT_NE(shown, mirovan::fHist);
   EXPECT_NE(mirovan::fCanvas1->GetListOfPrimitives()->FindObject(shown), nullptr);

   EXPECT_STREQ(shown->GetXaxis()->GetTitle(), "rocking angle (#mu^{}rad)");
   EXPECT_STREQ(shown->GetYaxis()->GetTitle(), "intensity (counts)");
   EXPECT_FLOAT_EQ(shown->GetYaxis()->GetTitleOffset(), 1.6f);
   EXPECT_DOUBLE_EQ(shown->GetXaxis()->GetXmax(), 10.0); // 20 steps of 0.5 urad
   TF1 *fit = VisibleFit(shown);
   ASSERT_NE(fit, nullptr);
   EXPECT_NEAR(fit->GetParameter(2), 0.5 * (6 + 2 * 3 + 2), 0.05); // the pixel's own peak

   // The bound histogram keeps its own abscissa in steps.
   EXPECT_DOUBLE_EQ(mirovan::fHist->GetXaxis()->GetXmax(), 20.0);
}

// The pixel canvas paints its title and the plain lines of its box as plain
// text, laid out as ROOT lays out its own: with the picker's title box taken
// away, ROOT's own title on the same pad is the same to the pixel. Read back
// from a file the canvas holds ROOT's classes only and keeps one title; the
// curve drawn elsewhere has ROOT's own.
TEST_F(Picker, TitleAndBoxPaintAsRootPaintsThem)
{
   Open(Peaks(4, 3, 40));
   Convert();
   PickOn();
   TCanvas *pixel = mirovan::fCanvas1;
   // Along a row, then a title of other digits.
   for (int ix : {1, 2, 3, 4}) {
      At(ix, 2);
      pixel->Update();
   }
   At(3, 3);
   TList *primitives = pixel->GetListOfPrimitives();
   ASSERT_EQ(CountNamed(primitives, "title"), 1);
   auto *title = dynamic_cast<TPaveText *>(primitives->FindObject("title"));
   ASSERT_TRUE(title && title->GetLine(0));
   // Where the event's own paint, the box's first, put it.
   const double corners[4] = {title->GetX1NDC(), title->GetX2NDC(), title->GetY1NDC(), title->GetY2NDC()};
   const std::string ours = Path("ours.png"), root = Path("root.png");
   pixel->SaveAs(ours.c_str());
   EXPECT_STREQ(title->GetLine(0)->GetTitle(), mirovan::fShow->GetTitle());
   auto *box = dynamic_cast<TPaveText *>(primitives->FindObject("fit"));
   ASSERT_TRUE(box && box->GetLine(0));
   // The lines keep their markup.
   EXPECT_NE(box->GetLineWith("#pm"), nullptr);

   // Read back, one title and ROOT's classes.
   {
      TMemFile file("back.root", "RECREATE");
      pixel->Write("saved");
      std::unique_ptr<TCanvas> back(dynamic_cast<TCanvas *>(file.Get("saved")));
      ASSERT_NE(back, nullptr);
      back->SetName("rcback");
      for (TObject *obj : *back->GetListOfPrimitives()) {
         EXPECT_TRUE(obj->IsA() == TH1D::Class() || obj->IsA() == TPaveText::Class() || obj->IsA() == TFrame::Class())
            << obj->GetName() << " is a " << obj->ClassName();
      }
      back->SaveAs(Path("saved.png").c_str());
      EXPECT_EQ(CountNamed(back->GetListOfPrimitives(), "title"), 1);
   }

   delete primitives->Remove(title);
   pixel->Modified();
   pixel->SaveAs(root.c_str());
   ASSERT_EQ(CountNamed(primitives, "title"), 1); // ROOT's own
   auto *own = dynamic_cast<TPave *>(primitives->FindObject("title"));
   ASSERT_NE(own, nullptr);
   const double rootCorners[4] = {own->GetX1NDC(), own->GetX2NDC(), own->GetY1NDC(), own->GetY2NDC()};
   for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(corners[i], rootCorners[i], 1e-6) << "corner " << i;
   // The strip above the frame holds the title alone: the same text in the
   // same place, to a pixel or two (TLatex places its pieces itself).
   struct Ink {
      int x1 = 1 << 20, x2 = -1, y1 = 1 << 20, y2 = -1, n = 0;
   };
   auto ink = [&](const std::string &path) {
      std::unique_ptr<TImage> image(TImage::Open(path.c_str()));
      Ink k;
      if (!image)
         return k;
      const UInt_t *argb = image->GetArgbArray();
      const int width = image->GetWidth(), strip = static_cast<int>(pixel->GetTopMargin() * image->GetHeight()) - 2;
      for (int y = 0; y < strip; ++y)
         for (int x = 0; x < width; ++x)
            if ((argb[y * width + x] & 0xffffff) != 0xffffff) {
               k = {std::min(k.x1, x), std::max(k.x2, x), std::min(k.y1, y), std::max(k.y2, y), k.n + 1};
            }
      return k;
   };
   const Ink a = ink(ours), b = ink(root);
   EXPECT_GT(a.n, 200); // the title is there
   EXPECT_NEAR(a.x2 - a.x1, b.x2 - b.x1, 2);
   EXPECT_NEAR(a.y2 - a.y1, b.y2 - b.y1, 1);
   EXPECT_NEAR(a.x1 + a.x2, b.x1 + b.x2, 4);
   EXPECT_NEAR(a.y1 + a.y2, b.y1 + b.y2, 2);
   EXPECT_NEAR(a.n, b.n, 0.05 * b.n);

   // A line given attributes of its own (in the editor, say) keeps them.
   box->GetLine(0)->SetTextColor(kGreen + 2);
   pixel->Modified();
   const std::string green = Path("green.png");
   pixel->SaveAs(green.c_str());
   std::unique_ptr<TImage> image(TImage::Open(green.c_str()));
   ASSERT_TRUE(image);
   const UInt_t *argb = image->GetArgbArray();
   int greens = 0;
   for (UInt_t i = 0; i < image->GetWidth() * image->GetHeight(); ++i) {
      const int r = (argb[i] >> 16) & 0xff, g = (argb[i] >> 8) & 0xff, b = argb[i] & 0xff;
      greens += g > r + 60 && g > b + 60;
   }
   EXPECT_GT(greens, 20);

   TCanvas other("other", "other", 600, 500);
   mirovan::fShow->Draw();
   other.Update();
   TObject *plain = other.GetListOfPrimitives()->FindObject("title");
   ASSERT_NE(plain, nullptr);
   EXPECT_EQ(typeid(*plain), typeid(TPaveText));
}

TEST_F(Picker, TheCommandIsReachableByItsQualifiedName)
{
   Open();
   Convert();
   PickOn();
   At(2, 3);
   ASSERT_TRUE(Shows(2, 3));
   mirovan::fShow->SetBinContent(1, -1); // marks the picture now shown

   mirovan::fCanvas1->cd();
   gROOT->ProcessLine("mirovan::PointPicker();");
   EXPECT_TRUE(Shows(2, 3));           // a fresh read of the pixel under the cursor
   EXPECT_EQ(gPad, mirovan::fCanvas2); // back on the map
}

struct Scale {
   int nbins;
   double uradPerStep;
   double xmax;
};

class PickerScale : public Picker, public testing::WithParamInterface<Scale> {};

TEST_P(PickerScale, AbscissaRunsFromZeroToStepsTimesCalibration)
{
   const Scale s = GetParam();
   Open(Peaks(4, 3, s.nbins), s.uradPerStep);
   TH1D *rcurve = Convert();
   PickOn();
   EXPECT_DOUBLE_EQ(rcurve->GetXaxis()->GetXmin(), 0.0);
   EXPECT_DOUBLE_EQ(rcurve->GetXaxis()->GetXmax(), s.xmax);
   At(2, 2);
   ASSERT_TRUE(Shows(2, 2));
   EXPECT_EQ(mirovan::fShow->GetNbinsX(), s.nbins);
   EXPECT_DOUBLE_EQ(mirovan::fShow->GetXaxis()->GetXmin(), 0.0);
   EXPECT_DOUBLE_EQ(mirovan::fShow->GetXaxis()->GetXmax(), s.xmax);
}

INSTANTIATE_TEST_SUITE_P(Steps, PickerScale, testing::Values(Scale{200, 0.5, 100.0}, Scale{20, 2.0, 40.0}),
                         [](const testing::TestParamInfo<Scale> &info) {
                            return std::to_string(info.param.nbins) + "bins_" +
                                   std::to_string(static_cast<int>(10 * info.param.uradPerStep)) + "tenths";
                         });

// The step calibration comes from the scan log when PickOn starts, and
// scales both the whole-crystal curve and every pixel curve.
TEST_F(Picker, StepCalibrationIsReadFromTheScanLog)
{
   Open(Peaks(), 0, WriteText(Path("scan.log"), "#S 7 ascan th 10 10.4 20 1\n")); // 0.02 degrees a step
   ASSERT_EQ(mirovan::fAngleScaleFactor, 0.0);
   PickOn();
   TH1D *rcurve = mirovan::fShow;
   const double u = (10.4 - 10) / 20.0 * 0.017453292519943295 * 1e6;
   EXPECT_DOUBLE_EQ(mirovan::fAngleScaleFactor, u);
   EXPECT_DOUBLE_EQ(rcurve->GetXaxis()->GetXmax(), 20 * u);
   At(2, 1);
   ASSERT_TRUE(Shows(2, 1));
   EXPECT_DOUBLE_EQ(mirovan::fShow->GetXaxis()->GetXmax(), 20 * u);
   TF1 *fit = VisibleFit(mirovan::fShow);
   ASSERT_NE(fit, nullptr);
   EXPECT_NEAR(fit->GetParameter(2), (6 + 2 * 2 + 1) * u, 0.05 * u);
}

TEST_F(Picker, LeftPressOverTheMapEndsPicking)
{
   Open();
   Convert();
   PickOn();
   At(2, 2);
   ASSERT_TRUE(Shows(2, 2));
   TH1D *last = mirovan::fShow;

   testing::internal::CaptureStdout();
   At(3, 3, kButton1Down);
   EXPECT_EQ(testing::internal::GetCapturedStdout(),
             "rcPointPicker stopped by a left click - call PickOn to pick again\n");
   EXPECT_EQ(PickerCommands(), 0);
   EXPECT_EQ(mirovan::fShow, last); // nothing read or drawn for the press
   EXPECT_TRUE(Shows(2, 2));
   EXPECT_NE(mirovan::fCanvas1->GetListOfPrimitives()->FindObject(last), nullptr);
   At(3, 3, kButton1Up);

   for (EEventType later : {kMouseMotion, kButton1Down, kButton1Up, kButton2Up}) {
      At(4, 1, later);
      EXPECT_EQ(mirovan::fShow, last) << later;
      EXPECT_TRUE(Shows(2, 2)) << later;
   }

   // A new PickOn turns it on again.
   PickOn(fMap);
   EXPECT_EQ(PickerCommands(), 1);
   At(4, 1);
   EXPECT_TRUE(Shows(4, 1));
}

TEST_F(Picker, LeftPressOffTheMapIsIgnored)
{
   Open();
   Convert();
   PickOn();
   TCanvas *c = mirovan::fCanvas2;
   auto *palette = dynamic_cast<TPave *>(fMap->GetListOfFunctions()->FindObject("palette"));
   ASSERT_NE(palette, nullptr);

   struct Place {
      const char *what;
      int px, py;
   };
   const Place places[] = {
      {"colour scale", c->UtoAbsPixel(0.5 * (palette->GetX1NDC() + palette->GetX2NDC())),
       c->VtoAbsPixel(0.5 * (palette->GetY1NDC() + palette->GetY2NDC()))},
      {"empty corner", 3, 3},
   };
   for (const Place &p : places) {
      c->HandleInput(kButton1Down, p.px, p.py);
      ASSERT_NE(c->GetSelected(), nullptr) << p.what;
      EXPECT_FALSE(c->GetSelected()->InheritsFrom("TH2")) << p.what;
      c->HandleInput(kButton1Up, p.px, p.py);
      EXPECT_EQ(PickerCommands(), 1) << p.what;
   }
   At(3, 1);
   EXPECT_TRUE(Shows(3, 1)); // picking went on
}

// Every event other than a left press that the canvas hands to its commands,
// with the map under the cursor, shows the curve of the pixel there. (ROOT runs
// no canvas command for a press of the middle or right button or the wheel.)
TEST_F(Picker, OtherEventsShowThePixelUnderTheCursor)
{
   Open();
   Convert();
   PickOn();
   struct Case {
      EEventType event;
      int ix, iy;
   };
   const Case cases[] = {{kMouseMotion, 1, 1},   {kButton1Up, 2, 1},     {kButton2Up, 3, 1},
                         {kButton2Motion, 4, 2}, {kButton1Double, 1, 3}, {kButton1Shift, 2, 3}};
   for (const Case &k : cases) {
      At(k.ix, k.iy, k.event);
      EXPECT_TRUE(Shows(k.ix, k.iy)) << "event " << k.event;
      EXPECT_NE(VisibleFit(mirovan::fShow), nullptr) << "event " << k.event;
      EXPECT_EQ(PickerCommands(), 1) << "event " << k.event;
   }
}

// A key press carries the key's character and symbol in place of a position;
// its curve is that of the pixel the pointer is over, not of the pixel at the
// position (character, symbol).
TEST_F(Picker, KeyPressShowsThePixelUnderThePointer)
{
   Open();
   Convert();
   PickOn();
   TCanvas *c = mirovan::fCanvas2;
   At(4, 1);
   ASSERT_TRUE(Shows(4, 1));
   mirovan::fShow->SetBinContent(1, -1);

   // 'a' reads as the canvas pixel (97, 97): inside the frame, over pixel (1, 3).
   ASSERT_EQ(fMap->GetXaxis()->FindFixBin(c->AbsPixeltoX(97)), 1);
   ASSERT_EQ(fMap->GetYaxis()->FindFixBin(c->AbsPixeltoY(97)), 3);
   c->HandleInput(kKeyPress, 'a', 'a');
   EXPECT_TRUE(Shows(4, 1));
   EXPECT_NE(VisibleFit(mirovan::fShow), nullptr);
}

// A second PickOn replaces the command and takes the open single-pixel canvas
// over where it is (a new one of that name would make ROOT delete the old
// window with a warning).
TEST_F(Picker, TwoPickOnsLeaveOneCommandAndReuseThePixelCanvas)
{
   Open();
   Convert();
   PickOn();
   TCanvas *first = mirovan::fCanvas1;
   first->SetLeftMargin(0.3f);
   At(2, 2);

   testing::internal::CaptureStderr();
   PickOn(fMap);
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
   EXPECT_EQ(PickerCommands(), 1);
   EXPECT_EQ(mirovan::fCanvas1, first);
   EXPECT_EQ(CountNamed(gROOT->GetListOfCanvases(), "rcpixel"), 1);
   EXPECT_STREQ(first->GetTitle(), "single-pixel rocking curve");
   EXPECT_FLOAT_EQ(first->GetLeftMargin(), 0.15f);
   EXPECT_FLOAT_EQ(first->GetTopMargin(), 0.12f);
   EXPECT_EQ(gPad, first);
   EXPECT_NE(first->GetListOfPrimitives()->FindObject("rcurve"), nullptr);
   EXPECT_EQ(CountNamed(gROOT->GetListOfCanvases(), "mirovan"), 1);

   At(3, 3); // one command: one read per event
   EXPECT_TRUE(Shows(3, 3));
}

// The sum of a curve's contents is its number of entries: a curve that sums to
// nothing has nothing to fit, and is drawn bare.
TEST_F(Picker, CurveWithoutEntriesIsDrawnWithoutAFit)
{
   SampleSpec spec = Peaks();
   spec.curve = [](int ix, int iy, int bin) {
      if (iy == 1 && ix == 1)
         return 0.0; // all zero
      if (iy == 1 && ix == 2)
         return bin == 8 ? 5.0 : bin == 12 ? -5.0 : 0.0; // signal that sums to zero
      return Peak(4, ix, iy, bin);
   };
   Open(spec);
   // A fitter would fit the second curve, so a missing fit shows none was run.
   {
      TH1D probe("probe", "", 20, 0, 20);
      probe.SetBinContent(8, 5.0);
      probe.SetBinContent(12, -5.0);
      selkaro fitter(nullptr);
      fitter.FitRC(&probe);
      ASSERT_NE(probe.GetFunction("rcshape"), nullptr);
   }
   Convert();
   PickOn();
   for (int ix : {1, 2}) {
      At(ix, 1);
      ASSERT_TRUE(Shows(ix, 1)) << ix;
      EXPECT_EQ(mirovan::fShow->GetEntries(), 0.0) << ix;
      EXPECT_EQ(mirovan::fShow->GetFunction("rcshape"), nullptr) << ix;
      EXPECT_NE(mirovan::fCanvas1->GetListOfPrimitives()->FindObject(mirovan::fShow), nullptr) << ix;
   }
   At(3, 1);
   EXPECT_NE(VisibleFit(mirovan::fShow), nullptr);
}

// A curve that counts its overflow in its statistics, with every count past its
// last step, has entries, yet nothing in range for the fitter to fit.
TEST_F(Picker, FitThatLeavesNoFunctionDrawsTheCurveBare)
{
   SampleSpec spec = Peaks();
   spec.tree = false;
   const std::string file = WriteSample(Path("a.root"), spec);
   {
      TDirectory::TContext keep;
      std::unique_ptr<TFile> f(TFile::Open(file.c_str(), "UPDATE"));
      TTree tree("rctree", "pixel rocking curves");
      auto *curve = new TH1D("rc", "", 20, 0, 20);
      curve->SetDirectory(nullptr);
      curve->SetStatOverflows(TH1::kConsider);
      tree.Branch("rchist", &curve);
      for (int k = 0; k < 12; ++k) {
         curve->Reset();
         curve->SetBinContent(21, 50.0 + k);
         curve->ResetStats();
         tree.Fill();
      }
      tree.Write();
      delete curve;
   }
   fAna = std::make_unique<mirovan>("crystal", 7, file.c_str(), "none.log");
   mirovan::fAngleScaleFactor = 0.5;
   {
      TH1D probe(*mirovan::fHist);
      probe.SetDirectory(nullptr);
      probe.ResetStats();
      ASSERT_GT(probe.GetEntries(), 0.0);
      selkaro fitter(nullptr);
      fitter.FitRC(&probe);
      ASSERT_EQ(probe.GetFunction("rcshape"), nullptr);
   }
   Convert();
   PickOn();
   At(2, 2);
   TH1D *shown = mirovan::fShow;
   ASSERT_STREQ(shown->GetName(), "hshow");
   EXPECT_EQ(shown->GetBinContent(21), 55.0);
   EXPECT_GT(shown->GetEntries(), 0.0);
   EXPECT_EQ(shown->GetFunction("rcshape"), nullptr);
   EXPECT_NE(mirovan::fCanvas1->GetListOfPrimitives()->FindObject(shown), nullptr);

   testing::internal::CaptureStderr();
   mirovan::PointFit(nullptr);
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "mirovan::PointFit error - curve is null\n");
}

// With the map under the pointer (a button release or a key keeps it selected
// wherever the pointer is), a position on or beyond an edge of the frame names
// no pixel of the map. Taken at face value the bin numbers would name another
// pixel, or an entry that does not exist.
TEST_F(Picker, EventsOutsideTheMapBinsAreIgnored)
{
   Open();
   Convert();
   PickOn();
   TCanvas *c = mirovan::fCanvas2;
   const TAxis *x = fMap->GetXaxis(), *y = fMap->GetYaxis();
   struct Place {
      const char *what;
      double u, v;
   };
   const double dx = x->GetBinWidth(1), dy = y->GetBinWidth(1);
   int edge = c->XtoAbsPixel(x->GetXmax()) - 2; // the first pixel column that reads as past the last bin
   while (x->FindFixBin(c->AbsPixeltoX(edge)) <= x->GetNbins())
      ++edge;
   const Place places[] = {
      {"left of row 3 (reads as the last pixel of row 2)", x->GetXmin() - 0.2 * dx, y->GetBinCenter(3)},
      {"right of row 1 (reads as the first pixel of row 2)", x->GetXmax() + 0.2 * dx, y->GetBinCenter(1)},
      {"below column 2", x->GetBinCenter(2), y->GetXmin() - 0.2 * dy},
      {"above column 2", x->GetBinCenter(2), y->GetXmax() + 0.2 * dy},
      {"on the right edge", c->AbsPixeltoX(edge), y->GetBinCenter(2)},
      {"the corner where ESC puts the pointer", c->AbsPixeltoX(0), c->AbsPixeltoY(0)},
   };
   for (const Place &p : places) {
      At(2, 2);
      ASSERT_TRUE(Shows(2, 2));
      TH1D *last = mirovan::fShow;
      const Long64_t read = mirovan::fTree->GetReadEntry();
      c->HandleInput(kButton1Up, c->XtoAbsPixel(p.u), c->YtoAbsPixel(p.v));
      ASSERT_TRUE(c->GetSelected() && c->GetSelected()->InheritsFrom("TH2")) << p.what;
      EXPECT_EQ(mirovan::fShow, last) << p.what;
      EXPECT_TRUE(Shows(2, 2)) << p.what;
      EXPECT_EQ(mirovan::fTree->GetReadEntry(), read) << p.what;
   }
}

// Within a few screen pixels of the frame ROOT selects the frame, not the map:
// the map's border bins are picked all the same, up to the frame's own pixels,
// on the whole map, at the cut edge of a crop and on a region one column wide
// (a canvas of its own, whose frame is hardly wider than the frame's margin).
TEST_F(Picker, EveryBinIsReachableUpToTheFrame)
{
   Open(Peaks(60, 20));
   Convert();
   TH2D *column = static_cast<TH2D *>(Map("hmu")->Clone("hmu_column"));
   fAna->Crop(column, 7, 7, 1, 20);
   TH2D *cut = static_cast<TH2D *>(Map("hmu")->Clone("hmu_cut"));
   fAna->Crop(cut, 11, 30, 5, 20);
   struct Case {
      TH2D *map;
      bool ownCanvas;
      int ox, oy; // camera pixel of bin (0, 0)
   };
   bool frameSelected = false;
   for (const Case &k : {Case{Map("hmu"), false, 0, 0}, Case{cut, false, 10, 4}, Case{column, true, 6, 0}}) {
      SCOPED_TRACE(k.map->GetName());
      if (k.ownCanvas)
         delete gROOT->GetListOfCanvases()->FindObject("mirovan");
      PickOn(k.map);
      TCanvas *c = mirovan::fCanvas2;
      const TAxis *x = fMap->GetXaxis(), *y = fMap->GetYaxis();
      // The outermost screen pixels that still lie in bin `bin` of an axis.
      auto extreme = [](const TAxis *axis, int bin, bool last, const std::function<double(int)> &at, int from) {
         int p = from;
         const int step = (at(from + 1) > at(from)) == last ? 1 : -1;
         while (axis->FindFixBin(at(p + step)) == bin)
            p += step;
         return p;
      };
      auto toX = [&](int px) { return c->AbsPixeltoX(px); };
      auto toY = [&](int py) { return c->AbsPixeltoY(py); };
      const int nx = fMap->GetNbinsX(), ny = fMap->GetNbinsY();
      struct Bin {
         int bx, by;
      };
      std::vector<Bin> border;
      for (int bx = 1; bx <= nx; ++bx)
         border.insert(border.end(), {Bin{bx, 1}, Bin{bx, ny}});
      for (int by = 2; by < ny; ++by)
         border.insert(border.end(), {Bin{1, by}, Bin{nx, by}});
      for (const Bin &b : border) {
         const int cx = c->XtoAbsPixel(x->GetBinCenter(b.bx)), cy = c->YtoAbsPixel(y->GetBinCenter(b.by));
         // Towards the frame wherever the bin touches it.
         int px = b.bx == 1 ? extreme(x, 1, false, toX, cx) : b.bx == nx ? extreme(x, nx, true, toX, cx) : cx;
         int py = b.by == 1 ? extreme(y, 1, false, toY, cy) : b.by == ny ? extreme(y, ny, true, toY, cy) : cy;
         ASSERT_EQ(x->FindFixBin(c->AbsPixeltoX(px)), b.bx);
         ASSERT_EQ(y->FindFixBin(c->AbsPixeltoY(py)), b.by);
         At(nx / 2 + 1, ny / 2 + 1);
         c->HandleInput(kMouseMotion, px, py);
         frameSelected |= c->GetSelected() && c->GetSelected()->InheritsFrom("TFrame");
         EXPECT_TRUE(Shows(k.ox + b.bx, k.oy + b.by)) << "bin " << b.bx << ", " << b.by << " at " << px << ", " << py;
      }
      // Just beyond the frame nothing is read, and a left press there goes on picking.
      const Long64_t read = mirovan::fTree->GetReadEntry();
      const int beyond = extreme(x, nx, true, toX, c->XtoAbsPixel(x->GetBinCenter(nx))) + 1;
      c->HandleInput(kButton1Down, beyond, c->YtoAbsPixel(y->GetBinCenter(1)));
      c->HandleInput(kButton1Up, beyond, c->YtoAbsPixel(y->GetBinCenter(1)));
      EXPECT_EQ(mirovan::fTree->GetReadEntry(), read);
      EXPECT_EQ(PickerCommands(), 1);
   }
   EXPECT_TRUE(frameSelected); // what the picker has to see through

   // A left press on the frame over a border bin ends picking, as over the map.
   const TAxis *x = fMap->GetXaxis();
   const int px = mirovan::fCanvas2->XtoAbsPixel(x->GetXmin()) + 1;
   const int py = mirovan::fCanvas2->YtoAbsPixel(fMap->GetYaxis()->GetBinCenter(3));
   testing::internal::CaptureStdout();
   mirovan::fCanvas2->HandleInput(kButton1Down, px, py);
   testing::internal::GetCapturedStdout();
   EXPECT_EQ(PickerCommands(), 0);
}

// A damaged basket: Normalize leaves its curves out of the whole-crystal curve
// and says so, PickOn goes on, and the pixels whose curves cannot be read
// leave the last picture alone rather than show it as theirs.
TEST_F(Picker, UnreadablePixelsShowNoStaleCurve)
{
   fSpec = Peaks();
   fSpec.basketSize = 2000; // two curves a basket
   const std::string path = WriteSample(Path("a.root"), fSpec);
   ASSERT_EQ(DamageBasket(path, 5).first, 10); // pixels (3, 3) and (4, 3)
   fAna = std::make_unique<mirovan>("crystal", 7, path.c_str(), "none.log");
   mirovan::fAngleScaleFactor = 0.5;

   fMap = Map("hmu");
   testing::internal::CaptureStderr();
   const std::string out = PickOn(fMap);
   const std::string err = testing::internal::GetCapturedStderr();
   const std::string said = "mirovan::Normalize error - 2 of 12 pixel curves could not be read and are left out of "
                            "rcurve (first: entry 10)\n";
   ASSERT_GE(err.size(), said.size());
   EXPECT_EQ(err.substr(err.size() - said.size()), said);
   EXPECT_NE(out.find("rcPointPicker initialized - move the cursor over the image\n"), std::string::npos);
   EXPECT_STREQ(mirovan::fShow->GetName(), "rcurve");

   At(2, 3);
   ASSERT_TRUE(Shows(2, 3));
   TH1D *last = mirovan::fShow;
   last->SetBinContent(1, -1);
   for (int ix : {3, 4}) {
      testing::internal::CaptureStderr(); // ROOT's word on the basket
      At(ix, 3);
      testing::internal::GetCapturedStderr();
      EXPECT_EQ(mirovan::fShow, last) << ix; // not redrawn as if it were this pixel's
      EXPECT_EQ(last->GetBinContent(1), -1) << ix;
   }
   At(1, 3);
   EXPECT_TRUE(Shows(1, 3));
}

// The picker fetches each curve from a compact copy of the tree that PickOn
// makes while implicit multithreading is on, else from the tree: on every path
// of the cursor, fHist then holds the very curve a direct read of the entry
// gives, byte for byte as ROOT streams it. A block of the copy with a curve
// that could not be read is left to the tree, which reads the others.
TEST_F(Picker, FetchGivesTheCurveOfADirectRead)
{
   const int nx = 9, ny = 7;
   fSpec = Peaks(nx, ny);
   fSpec.basketSize = 2000; // two curves a basket
   auto bytes = [](TH1D *h) {
      TBufferFile buffer(TBuffer::kWrite);
      h->Streamer(buffer);
      return std::string(buffer.Buffer(), buffer.Length());
   };
   struct Cursor {
      const char *what;
      std::vector<std::pair<int, int>> pixels;
   } paths[] = {{"along a row", {}}, {"along a column", {}}, {"random jumps", {}}};
   for (int ix = 1; ix <= nx; ++ix)
      paths[0].pixels.emplace_back(ix, 4);
   for (int iy = 1; iy <= ny; ++iy)
      paths[1].pixels.emplace_back(6, iy);
   TRandom3 rnd(5);
   for (int i = 0; i < 40; ++i)
      paths[2].pixels.emplace_back(1 + rnd.Integer(nx), 1 + rnd.Integer(ny));
   paths[2].pixels.emplace_back(nx, ny);

   for (bool damaged : {false, true}) {
      for (int readers : {0, 1, 3}) {
         SCOPED_TRACE(testing::Message() << readers << " readers" << (damaged ? ", a damaged basket" : ""));
         const std::string path = WriteSample(Path("a.root"), fSpec);
         const Long64_t lost = damaged ? DamageBasket(path, 12).first : -1; // entries 24 and 25
         if (readers > 0)
            ROOT::EnableImplicitMT(readers);
         // ROOT gives no more threads than the machine has cores.
         const int workers = readers > 0 ? static_cast<int>(ROOT::GetThreadPoolSize()) : 0;
         fAna = std::make_unique<mirovan>("crystal", 7, path.c_str(), "none.log");
         mirovan::fAngleScaleFactor = 0.5;
         testing::internal::CaptureStderr(); // ROOT's word on the damaged basket
         PickOn();
         testing::internal::GetCapturedStderr();
         std::unique_ptr<TFile> file(TFile::Open(path.c_str()));
         auto *tree = dynamic_cast<TTree *>(file->Get("rctree"));
         TH1D *direct = nullptr;
         tree->SetBranchAddress("rchist", &direct);
         gROOT->cd();
         for (const Cursor &p : paths) {
            SCOPED_TRACE(p.what);
            for (auto [ix, iy] : p.pixels) {
               const Long64_t entry = static_cast<Long64_t>(iy - 1) * nx + (ix - 1);
               mirovan::fTree->GetEntry(entry == 0 ? 1 : 0);
               mirovan::fHist->SetBinContent(1, -1);
               testing::internal::CaptureStderr();
               At(ix, iy);
               testing::internal::GetCapturedStderr();
               // Readers share the entries in contiguous blocks, some to each;
               // the copy serves all but the block with the damaged basket.
               const Long64_t pixels = nx * ny;
               const int blocks = workers > 0 ? mirovan_internal::PieceCount(workers, pixels) : 1;
               auto blockOf = [&](Long64_t e) {
                  int i = 0;
                  while (pixels * (i + 1) / blocks <= e)
                     ++i;
                  return i;
               };
               const bool copied = readers > 0 && !(damaged && blockOf(entry) == blockOf(lost));
               EXPECT_EQ(mirovan::fTree->GetReadEntry() == entry, !copied) << ix << "," << iy;
               if (entry == lost || entry == lost + 1) {
                  EXPECT_EQ(mirovan::fHist->GetBinContent(1), -1) << ix << "," << iy;
                  continue;
               }
               ASSERT_GT(tree->GetEntry(entry), 0);
               EXPECT_EQ(bytes(mirovan::fHist), bytes(direct)) << ix << "," << iy;
               EXPECT_TRUE(Shows(ix, iy)) << ix << "," << iy;
            }
         }
         tree->ResetBranchAddresses();
         delete direct;
         file.reset();
         fAna.reset();
         if (readers > 0)
            ROOT::DisableImplicitMT();
         MirovanTest::TearDown();
      }
   }
}

TEST_F(Picker, ClosedPixelCanvasIsMadeAgain)
{
   Open();
   Convert();
   PickOn();
   At(1, 1);
   delete mirovan::fCanvas1; // the user closes the window

   At(2, 1);
   TCanvas *pixel = mirovan::fCanvas1;
   ASSERT_NE(pixel, nullptr);
   EXPECT_EQ(gROOT->GetListOfCanvases()->FindObject("rcpixel"), pixel);
   EXPECT_STREQ(pixel->GetTitle(), "single-pixel rocking curve");
   EXPECT_EQ(pixel->GetWindowWidth(), 600u);
   EXPECT_FLOAT_EQ(pixel->GetTopMargin(), 0.12f);
   EXPECT_FLOAT_EQ(pixel->GetLeftMargin(), 0.15f);
   EXPECT_TRUE(Shows(2, 1));
   EXPECT_NE(pixel->GetListOfPrimitives()->FindObject(mirovan::fShow), nullptr);
   EXPECT_EQ(gPad, mirovan::fCanvas2);

   // A canvas of that name opened meanwhile is used as it is.
   delete pixel;
   auto *other = new TCanvas("rcpixel", "opened by hand", 300, 200);
   mirovan::fCanvas2->cd();
   At(3, 1);
   EXPECT_EQ(mirovan::fCanvas1, other);
   EXPECT_TRUE(Shows(3, 1));
   EXPECT_NE(other->GetListOfPrimitives()->FindObject(mirovan::fShow), nullptr);
}

TEST_F(Picker, ClosedMainCanvasEndsPicking)
{
   Open();
   Convert();
   PickOn();
   At(1, 2);
   TH1D *last = mirovan::fShow;
   delete mirovan::fCanvas2; // the user closes the map window, and its command with it
   gROOT->ProcessLine("mirovan::PointPicker();");
   EXPECT_EQ(mirovan::fShow, last);
   EXPECT_TRUE(Shows(1, 2));

   // The map shown again by PickOn is picked again.
   PickOn(fMap);
   EXPECT_EQ(PickerCommands(), 1);
   At(4, 3);
   EXPECT_TRUE(Shows(4, 3));
}

// Events that come when there is nothing safe to read: before any PickOn,
// after the analysis object is gone, or through an object that never opened
// its tree.
TEST_F(Picker, EventsWithoutALiveTreeOrCanvasReadNothing)
{
   Open();
   Convert();
   TH1D *before = mirovan::fShow;
   gROOT->ProcessLine("mirovan::PointPicker();"); // no canvas yet
   EXPECT_EQ(mirovan::fShow, before);

   PickOn();
   At(3, 2);
   TH1D *last = mirovan::fShow;
   TCanvas *c = mirovan::fCanvas2;
   fMap->SetDirectory(nullptr); // the map stays on screen when its file goes
   fAna.reset();                // the file and its tree are gone
   for (EEventType event : {kMouseMotion, kButton2Down})
      At(1, 1, event);
   EXPECT_EQ(mirovan::fShow, last);
   EXPECT_EQ(PickerCommands(), 1);

   testing::internal::CaptureStderr();
   testing::internal::CaptureStdout();
   mirovan failed("crystal", 7, Path("missing.root").c_str(), "none.log");
   EXPECT_EQ(failed.PickOn(fMap), 1);
   EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
   const std::string err = testing::internal::GetCapturedStderr(); // after ROOT's own word on the file
   const std::string said = "Error - unable to open rctree file\n"
                            "mirovan::PickOn error - no pixel-curve tree: this analysis object could not open rctree\n";
   ASSERT_GE(err.size(), said.size());
   EXPECT_EQ(err.substr(err.size() - said.size()), said);
   EXPECT_EQ(mirovan::fCanvas2, c);
   EXPECT_EQ(mirovan::fShow, last);
   At(2, 2);
   EXPECT_EQ(mirovan::fShow, last);
}

TEST_F(Picker, NullMapIsRejected)
{
   Open();
   testing::internal::CaptureStderr();
   EXPECT_EQ(fAna->PickOn(nullptr), 1);
   EXPECT_EQ(testing::internal::GetCapturedStderr(), "mirovan::PickOn error - map is null\n");
   EXPECT_EQ(gROOT->GetListOfCanvases()->GetSize(), 0);
}

// A cropped map, a copy, or a map in pixel units on the same grid: the bin
// under the cursor names the camera pixel that the tree holds for it, and the
// curve is titled with that pixel. The README's own flow crops hsigma in place.
TEST_F(Picker, CroppedAndCopiedMapsPickTheCameraPixel)
{
   Open(Peaks(5, 4));
   PickOn(); // converts the eight maps: the camera grid is 5 x 4 pixels
   int ix0 = 0, ix1 = 0, iy0 = 0, iy1 = 0;
   auto cropped = [&](const char *name, int x0, int x1, int y0, int y1) {
      auto *copy = static_cast<TH2D *>(Map("hmu")->Clone(name));
      ix0 = x0, ix1 = x1, iy0 = y0, iy1 = y1;
      return fAna->Crop(copy, &ix0, &ix1, &iy0, &iy1);
   };
   TH2D *hsigma = Map("hsigma");
   ix0 = 3, ix1 = 5, iy0 = 2, iy1 = 4;
   ASSERT_EQ(fAna->Crop(hsigma, &ix0, &ix1, &iy0, &iy1), hsigma);
   auto *inPixels = new TH2D("hpixels", "columns 2 to 4, rows 3 to 4, in pixel units", 3, 1, 4, 2, 2, 4);
   const double edges[] = {0.009, 0.018, 0.027};
   auto *uneven = new TH2D("hedges", "bin edges on the grid", 2, edges, 4, 0, 4 * 0.009 * 1.06);
   struct Case {
      TH2D *map;
      int bx, by; // a bin of the map
      int ix, iy; // the camera pixel it shows
   } cases[] = {
      {Map("hmu"), 4, 3, 4, 3},
      {static_cast<TH2D *>(Map("hmu")->Clone("hmu_copy")), 2, 4, 2, 4},
      {cropped("hmu_cut", 2, 4, 3, 4), 1, 1, 2, 3},
      {cropped("hmu_cut2", 2, 4, 3, 4), 3, 2, 4, 4},
      {cropped("hmu_column", 5, 5, 1, 4), 1, 2, 5, 2},
      {hsigma, 1, 1, 3, 2},
      {hsigma, 3, 3, 5, 4},
      {inPixels, 2, 1, 3, 3},
      {uneven, 2, 1, 3, 1},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.map->GetName());
      EXPECT_EQ(PickOn(c.map), "rcPointPicker initialized - move the cursor over the image\n");
      At(c.bx, c.by);
      EXPECT_TRUE(Shows(c.ix, c.iy));
   }
}

// A map whose bins do not lie on the camera grid names no camera pixel: PickOn
// declines, and changes nothing. Such a map drawn over the picked one by hand
// is passed over by the events.
TEST_F(Picker, MapOfUnknownGeometryIsDeclined)
{
   Open();
   PickOn();
   At(2, 2);
   TH1D *shown = mirovan::fShow;
   TCanvas *pixel = mirovan::fCanvas1;
   const double edges[] = {0, 1, 2.5, 4};
   TH2D *foreign[] = {
      new TH2D("coarse", "bins of two pixels", 2, 0, 4 * 0.009, 3, 0, 3 * 0.009 * 1.06),
      new TH2D("shifted", "half a pixel off", 4, 0.5, 4.5, 3, 0, 3),
      new TH2D("larger", "more columns than the camera", 5, 0, 5, 3, 0, 3),
      new TH2D("mixed", "columns in pixels, rows in mm", 4, 0, 4, 3, 0, 3 * 0.009 * 1.06),
      new TH2D("edges", "uneven bins", 3, edges, 3, 0, 3),
      new TH2D("unit", "a map of another scale", 4, 0, 1, 3, 0, 1),
   };
   for (TH2D *map : foreign) {
      SCOPED_TRACE(map->GetName());
      const Refusal r = Refused(map);
      EXPECT_EQ(r.rc, 1);
      EXPECT_EQ(r.err, std::string("mirovan::PickOn error - the bins of map ") + map->GetName() +
                          " do not lie on the 4 x 3 pixel camera grid of rctree (in pixels or mm), so they name no "
                          "camera pixel: pick on one of the eight maps, or on a crop or copy of one\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(mirovan::fShow, shown);
      EXPECT_EQ(mirovan::fCanvas2->GetListOfPrimitives()->FindObject(map), nullptr);
   }
   EXPECT_EQ(mirovan::fCanvas1, pixel);
   EXPECT_EQ(PickerCommands(), 1);

   fMap = foreign[0];
   fAna->Draw(fMap);
   At(1, 1);
   EXPECT_EQ(mirovan::fShow, shown);
}

// Only one of the eight maps, found by name, in pixel units asks PickOn to
// convert them; a copy of one never converts the eight behind the user's back.
TEST_F(Picker, MapThatIsNotOneOfTheEightConvertsNothing)
{
   Open();
   auto *copy = static_cast<TH2D *>(Map("hmu")->Clone("hmu_copy"));
   const double mu = Map("hmu")->GetBinContent(2, 2);
   const Refusal r = Refused(copy);
   EXPECT_EQ(r.rc, 1);
   EXPECT_EQ(r.err, "mirovan::PickOn error - the maps are still in pixel units, and hmu_copy is not one of the eight "
                    "that PickOn converts: call PickOn on one of the eight maps (hbase ... hpeak) or Normalize "
                    "first\n");
   EXPECT_EQ(r.out, "");
   for (const char *name : kMapNames)
      EXPECT_EQ(Map(name)->GetXaxis()->GetXmax(), 4.0) << name;
   EXPECT_EQ(Map("hmu")->GetBinContent(2, 2), mu);
   EXPECT_EQ(gROOT->GetListOfCanvases()->GetSize(), 0);

   // Once the eight are converted, the copy in pixel units is picked as it is.
   PickOn();
   EXPECT_EQ(PickOn(copy), "rcPointPicker initialized - move the cursor over the image\n");
   EXPECT_EQ(copy->GetXaxis()->GetXmax(), 4.0);
   At(3, 2);
   EXPECT_TRUE(Shows(3, 2));
}

// Every reason to refuse is found before the first change: the maps stay in
// pixel units, no command is installed, no canvas opens, nothing is shown, and
// the notice that picking started is not printed.
TEST_F(Picker, RefusedPickOnChangesNothing)
{
   const double nan = std::numeric_limits<double>::quiet_NaN();
   struct Case {
      const char *what;
      std::function<void(SampleSpec &)> sample;
      double u;             // set by hand
      std::string log;      // the scan log's text, "" for none
      std::string out, err; // {log} stands for the scan log's path
   } cases[] = {
      {"no scan log", nullptr, 0, "", "",
       "steptomicrorad error - cannot open file {log} (No such file or directory), nor {log}.info (No such file or "
       "directory): check the scan-log name\nmirovan::PickOn error - no step calibration for scan 7: picking is not "
       "started\n"},
      {"no header for the scan", nullptr, 0, "#S 8 ascan th 10 11 20 1\n",
       "looked for but did not find line with pattern /#S 7/ in {log}: check the scan number (7) and that this is "
       "the scan log of the sample\n",
       "mirovan::PickOn error - no step calibration for scan 7: picking is not started\n"},
      {"a descending scan", nullptr, 0, "#S 7 ascan th 11 10 20 1\n", "",
       "mirovan::PickOn error - the step calibration for scan 7 is -872.665 urad per step (a descending scan), which "
       "would make the angles negative, and a negative angle passes for a rejected pixel: picking is not started\n"},
      {"NaN set by hand", nullptr, nan, "", "",
       "mirovan::PickOn error - the step calibration for scan 7 is nan urad per step, which is not a finite number: "
       "picking is not started\n"},
      {"a map missing", [](SampleSpec &s) { s.maps = false; }, 0.5, "", "Normalizing...",
       "mirovan::Normalize error - hbase histogram not found\nmirovan::PickOn error - the maps could not be "
       "converted: picking is not started\n"},
      {"a short tree", [](SampleSpec &s) { s.entries = 10; }, 0.5, "", "Normalizing...",
       "mirovan::Normalize error - rctree holds 10 pixel curves but the maps have 4 x 3 pixels\nmirovan::PickOn error "
       "- the maps could not be converted: picking is not started\n"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      SampleSpec spec = Peaks();
      if (c.sample)
         c.sample(spec);
      const std::string log = Path("scan.log");
      gSystem->Unlink(log.c_str());
      if (!c.log.empty())
         WriteText(log, c.log);
      Open(spec, c.u, log);
      mirovan::fAngleScaleFactor = c.u;
      TH1D *shown = mirovan::fShow;
      TH2D *map = spec.maps ? Map("hmu") : new TH2D("hmu", "", 4, 0, 4, 3, 0, 3);

      const Refusal r = Refused(map);
      EXPECT_EQ(r.rc, 1);
      auto withLog = [&](std::string text) {
         for (size_t at; (at = text.find("{log}")) != std::string::npos;)
            text.replace(at, 5, log);
         return text;
      };
      EXPECT_EQ(r.out, withLog(c.out));
      EXPECT_EQ(r.err, withLog(c.err));
      EXPECT_EQ(map->GetXaxis()->GetXmax(), 4.0);
      EXPECT_EQ(mirovan::fShow, shown);
      EXPECT_EQ(gROOT->GetListOfCanvases()->GetSize(), 0);
      fAna.reset();
   }

   // An object named "mirovan" that Draw would refuse: refused before any conversion.
   Open();
   TH2D *hmu = Map("hmu");
   {
      TH1D impostor("mirovan", "not a canvas", 2, 0, 2);
      const Refusal r = Refused(hmu);
      EXPECT_EQ(r.rc, 1);
      EXPECT_EQ(r.err, "mirovan::PickOn error - an object named mirovan that is not a canvas is in the way\n");
      EXPECT_EQ(r.out, "");
   }
   EXPECT_EQ(hmu->GetXaxis()->GetXmax(), 4.0);
   EXPECT_EQ(gROOT->GetListOfCanvases()->GetSize(), 0);
}

// The command is compiled code: each event calls PointPicker directly, not
// through the interpreter. To the canvas it is the command it always was.
TEST_F(Picker, CommandIsCompiledUnderTheSameNameAndText)
{
   Open();
   PickOn();
   TObject *exec = mirovan::fCanvas2->GetListOfExecs()->FindObject("rcPointPicker");
   ASSERT_NE(exec, nullptr);
   EXPECT_NE(typeid(*exec), typeid(TExec)); // not the interpreter's
   EXPECT_EQ(exec->IsA(), TExec::Class());
   EXPECT_STREQ(exec->GetTitle(), "mirovan::PointPicker();");
   At(3, 1);
   EXPECT_TRUE(Shows(3, 1));

   // A saved canvas holds it as a plain TExec with the same command.
   {
      std::unique_ptr<TFile> out(TFile::Open(Path("canvas.root").c_str(), "RECREATE"));
      mirovan::fCanvas2->Write("saved");
   }
   {
      std::unique_ptr<TFile> in(TFile::Open(Path("canvas.root").c_str()));
      std::unique_ptr<TCanvas> saved(in->Get<TCanvas>("saved"));
      ASSERT_NE(saved, nullptr);
      TObject *back = saved->GetListOfExecs()->FindObject("rcPointPicker");
      ASSERT_NE(back, nullptr);
      EXPECT_EQ(typeid(*back), typeid(TExec));
      EXPECT_STREQ(back->GetTitle(), "mirovan::PointPicker();");
   }
   mirovan::fCanvas2->cd();

   mirovan::fCanvas2->DeleteExec("rcPointPicker");
   EXPECT_EQ(PickerCommands(), 0);
   TH1D *last = mirovan::fShow;
   At(4, 3);
   EXPECT_EQ(mirovan::fShow, last);
}

// The shown curve belongs to no directory: a file the user opens, writes and
// closes while picking takes none of it along.
TEST_F(Picker, ShownCurveOutlivesAFileTheUserCloses)
{
   Open();
   PickOn();
   {
      std::unique_ptr<TFile> out(TFile::Open(Path("out.root").c_str(), "RECREATE"));
      At(2, 2);
      EXPECT_EQ(mirovan::fShow->GetDirectory(), nullptr);
      out->Write();
      out->Close();
   }
   EXPECT_TRUE(Shows(2, 2)); // alive: ASan would catch a freed one
   At(3, 3);
   EXPECT_TRUE(Shows(3, 3));
}

// What the user deletes at the prompt, the library forgets: the curve shown,
// or the whole-crystal curve, which the next PickOn then builds again.
TEST_F(Picker, CurvesTheUserDeletesAreForgotten)
{
   Open();
   PickOn();
   delete mirovan::fShow; // the whole-crystal curve
   EXPECT_EQ(mirovan::fShow, nullptr);
   At(2, 2);
   EXPECT_TRUE(Shows(2, 2));
   delete mirovan::fShow; // the pixel curve
   At(3, 2);
   EXPECT_TRUE(Shows(3, 2));

   EXPECT_EQ(PickOn(fMap), "Normalizing...done\nrcPointPicker initialized - move the cursor over the image\n");
   EXPECT_STREQ(mirovan::fShow->GetName(), "rcurve");
}

// A calibration set by hand after PickOn that no abscissa can be made of: the
// events leave the picture alone until it is usable again.
TEST_F(Picker, EventsWithAnUnusableCalibrationAreIgnored)
{
   Open();
   PickOn();
   At(2, 2);
   TH1D *last = mirovan::fShow;
   for (double u : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
      mirovan::fAngleScaleFactor = u;
      At(3, 3);
      EXPECT_EQ(mirovan::fShow, last) << u;
   }
   mirovan::fAngleScaleFactor = 0.5;
   At(3, 3);
   EXPECT_TRUE(Shows(3, 3));
}

// Picking belongs to the object that started it: once a newer object takes
// over, events over the earlier one's map are ignored, and never read the
// newer object's tree as if it were the earlier one's.
TEST_F(Picker, EventsAfterANewerObjectTookOverAreIgnored)
{
   Open();
   PickOn();
   At(2, 2);
   TH1D *last = mirovan::fShow;
   SampleSpec other = Peaks();
   other.curve = [](int, int, int bin) { return 1000.0 + bin; };
   mirovan newer("other", 8, WriteSample(Path("b.root"), other).c_str(), "none.log");
   mirovan::fAngleScaleFactor = 0.5;
   TH1D *empty = mirovan::fShow; // the newer object's, until it shows something
   for (EEventType event : {kMouseMotion, kButton1Down}) {
      At(3, 3, event);
      EXPECT_EQ(mirovan::fShow, empty) << event;
      EXPECT_NE(mirovan::fCanvas1->GetListOfPrimitives()->FindObject(last), nullptr) << event;
   }
   EXPECT_EQ(PickerCommands(), 1);

   // The newer object picks its own curves.
   fSpec = other;
   testing::internal::CaptureStdout();
   EXPECT_EQ(newer.PickOn(Map("hmu")), 0);
   testing::internal::GetCapturedStdout();
   fMap = Map("hmu");
   At(3, 3);
   EXPECT_TRUE(Shows(3, 3));
}

// Only a real window knows where it is: on a virtual X screen, the
// single-pixel window opens beside a wide map window rather than over it, and
// a second PickOn leaves it where the user moved it.
TEST_F(Picker, PixelWindowOpensBesideAWideMapAndStaysWhereTheUserPutsIt)
{
#if defined(__SANITIZE_ADDRESS__)
   GTEST_SKIP() << "the interpreter cannot load the sanitizer build of the library";
#endif
   WriteSample(Path("wide.root"), Peaks(40, 10));
   WriteText(Path("pickwin.C"), R"(
void place(const char *when, TCanvas *c)
{
   printf("%s %d %d %u %u, drawing area %u %u\n", when, c->GetWindowTopX(), c->GetWindowTopY(), c->GetWindowWidth(),
          c->GetWindowHeight(), c->GetWw(), c->GetWh());
}
void pickwin(const char *file)
{
   mirovan m("s", 1, file, "log");
   mirovan::fAngleScaleFactor = 0.5;
   TH2D *hmu = (TH2D *)gDirectory->Get("hmu");
   m.PickOn(hmu);
   gSystem->ProcessEvents();
   place("map", mirovan::fCanvas2);
   place("pixel", mirovan::fCanvas1);
   mirovan::fCanvas1->SetWindowPosition(120, 300);
   gSystem->ProcessEvents();
   m.PickOn(hmu);
   gSystem->ProcessEvents();
   place("again", mirovan::fCanvas1);
}
)");
   const std::string out = RunInWindow(fDir, "pickwin.C(\"wide.root\")");
   if (out.empty())
      GTEST_SKIP() << "no Xvfb";
   // The map's drawing area has the size of square bins; the window is larger
   // by its decorations.
   EXPECT_NE(out.find(", drawing area 940 288\n"), std::string::npos) << out;
   EXPECT_NE(out.find("map 50 10 "), std::string::npos) << out;
   EXPECT_NE(out.find("pixel 1000 10 600 500"), std::string::npos) << out;
   EXPECT_NE(out.find("again 120 300 600 500"), std::string::npos) << out;
   EXPECT_EQ(out.find("Deleting canvas"), std::string::npos) << out;
}

// The box of a pixel: the status the fitting stage gave it (and this fit's
// where they differ), FWHM beside sigma (the Gaussian's and the one measured
// on the curve), what hmu holds beyond the fitted mu, bins that are not finite
// left out of the fit; and the whole-crystal curve's box, whose sums run into
// the billions, keeps every line inside it and itself inside the frame.
TEST_F(Picker, BoxGivesStatusFwhmAndTheRowShift)
{
   SampleSpec spec = Peaks(4, 3, 40);
   spec.curve = [](int ix, int iy, int bin) {
      if (ix == 3 && iy == 2 && (bin == 5 || bin == 6))
         return std::numeric_limits<double>::quiet_NaN();
      const double t = (bin - 0.5 - (10.0 + 4 * ix)) / 2.5;
      return 2e7 + 4e8 * std::exp(-0.5 * t * t);
   };
   spec.value = [](int map, int ix, int) {
      const double v[8] = {2e7, 4e8, 10.0 + 4 * ix, 2.5, 10.0 + 4 * ix, 2.5, 4.2e8, 10.0 + 4 * ix};
      return v[map];
   };
   const std::string file = WriteSample(Path("a.root"), spec);
   {
      TDirectory::TContext keep;
      std::unique_ptr<TFile> f(TFile::Open(file.c_str(), "UPDATE"));
      TH2D status("hstatus", "fit status", 4, 0, 4, 3, 0, 3);
      for (int ix = 1; ix <= 4; ++ix)
         for (int iy = 1; iy <= 3; ++iy)
            status.SetBinContent(ix, iy, ix == 2 && iy == 1 ? 4 : 1);
      status.Write();
   }
   fSpec = spec;
   fAna = std::make_unique<mirovan>("crystal", 7, file.c_str(), "none.log");
   mirovan::fAngleScaleFactor = 0.5;
   Convert();
   PickOn();
   TCanvas *pixel = mirovan::fCanvas1;
   auto box = [&] { return dynamic_cast<TPaveText *>(pixel->GetListOfPrimitives()->FindObject("fit")); };
   auto line = [&](const char *start) -> TString {
      for (TObject *l : *box()->GetListOfLines())
         if (TString(l->GetTitle()).BeginsWith(start))
            return l->GetTitle();
      return "";
   };
   // Every line fits the box, and the box the frame.
   auto fits = [&](const char *what) {
      pixel->Update();
      TPaveText *b = box();
      ASSERT_NE(b, nullptr) << what;
      EXPECT_GE(b->GetX1NDC(), pixel->GetLeftMargin()) << what;
      EXPECT_LE(b->GetX2NDC(), 1 - pixel->GetRightMargin()) << what;
      const double width = (b->GetX2NDC() - b->GetX1NDC()) * pixel->GetWw();
      for (TObject *l : *b->GetListOfLines()) {
         TLatex latex(0, 0, l->GetTitle());
         latex.SetTextFont(42);
         latex.SetTextSize(b->GetTextSize());
         UInt_t w = 0, h = 0;
         latex.GetBoundingBox(w, h);
         EXPECT_LT(w, width) << what << ": " << l->GetTitle();
      }
   };
   fits("whole crystal");
   EXPECT_TRUE(line("base  ").Contains("#times 10^{8}")) << line("base  ");

   At(2, 1);
   EXPECT_EQ(line("status  "), "status  not resolved (this fit: fitted)");
   At(3, 3);
   fits("pixel (3, 3)");
   EXPECT_EQ(line("status  "), "status  fitted");
   TF1 *fit = VisibleFit(mirovan::fShow);
   ASSERT_NE(fit, nullptr);
   const double sigma = fit->GetParameter(3);
   EXPECT_NEAR(sigma, 2.5 * 0.5, 0.01);
   // "FWHM  2.944 #pm 0.000 #mu^{}rad = 2.3548 #sigma", then the measured one.
   const TString gauss = line("FWHM  "), measured = line("FWHM  ").IsNull() ? "" : TString(box()->GetLine(box()->GetSize() - 1)->GetTitle());
   ASSERT_TRUE(gauss.EndsWith("#mu^{}rad = 2.3548 #sigma")) << gauss;
   EXPECT_NEAR(std::atof(TString(gauss(6, gauss.Length())).Data()), 2.3548 * sigma, 0.002) << gauss;
   ASSERT_TRUE(measured.EndsWith("#mu^{}rad on the curve")) << measured;
   EXPECT_NEAR(std::atof(TString(measured(6, measured.Length())).Data()), 2.3548 * sigma, 0.02 * 2.3548 * sigma)
      << measured;
   // hmu = mu + the row's shift, which the box names.
   const TString shift = box()->GetLine(1)->GetTitle();
   ASSERT_TRUE(shift.BeginsWith("  = mu + dispersion shift ")) << shift;
   const TAxis *rows = fMap->GetYaxis();
   const double s = 20.5 * (rows->GetBinCenter(3) - rows->GetBinCenter(1));
   EXPECT_NEAR(std::atof(TString(shift(26, shift.Length())).Data()), s, 1e-3 * s);
   EXPECT_NEAR(fMap->GetBinContent(3, 3) - fit->GetParameter(2), s, 0.01);
   // Row 1 is the reference row: nothing to explain.
   At(1, 1);
   EXPECT_FALSE(TString(box()->GetLine(1)->GetTitle()).BeginsWith("  = mu"));

   At(3, 2);
   EXPECT_EQ(TString(box()->GetLine(box()->GetSize() - 1)->GetTitle()), "2 bins not finite, left out");
   fit = VisibleFit(mirovan::fShow);
   ASSERT_NE(fit, nullptr);
   EXPECT_NEAR(fit->GetParameter(2), 0.5 * 22, 0.01);
   // ROOT paints nothing of a histogram with a NaN: the copy on show holds 0
   // there, drawn as a gap between two runs of steps.
   EXPECT_TRUE(std::isfinite(mirovan::fShow->GetMaximum()));
   EXPECT_EQ(CountNamed(mirovan::fShow->GetListOfFunctions(), "hshow_run"), 2);

   // On the status map itself, the code and its name.
   PickOn(Map("hstatus"));
   At(2, 1);
   EXPECT_STREQ(box()->GetLine(0)->GetTitle(), "hstatus  4 not resolved");
}

// The pixel canvas says which pixel it shows, what the map holds there and how
// good the fit is, in numbers of the precision their errors allow, in a box
// beside the peak rather than over it; a curve without a peak is drawn bare,
// saying so. Only that canvas is painted: the map canvas is left alone.
TEST_F(Picker, PixelCanvasSaysWhichPixelAndHowGoodTheFitIs)
{
   SampleSpec spec = Peaks(4, 3, 40);
   // Column 1: flat, no peak, rejected; column 2: a peak at the left; column 3
   // at the right; all on a camera's pedestal, five times the peak's height.
   const double pedestal = 2000;
   auto peakAt = [](int ix) { return ix == 2 ? 8.0 : 30.0; };
   spec.curve = [&](int ix, int, int bin) {
      if (ix == 1)
         return pedestal + (bin % 2);
      const double t = (bin - 0.5 - peakAt(ix)) / 2.0;
      return pedestal + 400.0 * std::exp(-0.5 * t * t);
   };
   spec.value = [&](int map, int ix, int) {
      const double v[8] = {ix == 1 ? 0.0 : pedestal, 400, peakAt(ix), 2, peakAt(ix), 2, pedestal + 400, peakAt(ix)};
      return v[map];
   };
   Open(spec);
   Convert();
   PickOn();
   TCanvas *pixel = mirovan::fCanvas1;
   struct Case {
      int ix, iy;
      bool peak;
   };
   for (const Case c : {Case{1, 2, false}, Case{2, 1, true}, Case{3, 3, true}}) {
      const std::string what = "pixel (" + std::to_string(c.ix) + ", " + std::to_string(c.iy) + ")";
      mirovan::fCanvas2->Modified(false);
      const int mapPrimitives = mirovan::fCanvas2->GetListOfPrimitives()->GetSize();
      At(c.ix, c.iy);
      EXPECT_FALSE(mirovan::fCanvas2->IsModified()) << what;
      EXPECT_EQ(mirovan::fCanvas2->GetListOfPrimitives()->GetSize(), mapPrimitives) << what;
      ASSERT_TRUE(Shows(c.ix, c.iy)) << what;

      TH1D *shown = mirovan::fShow;
      // The axis starts just under the curve's lowest step, not at 0: the
      // peak fills the frame rather than sitting as a bump on the pedestal.
      pixel->Update();
      EXPECT_LT(pixel->GetUymin(), pedestal) << what;
      EXPECT_GT(pixel->GetUymin(), pedestal - (c.peak ? 0.1 * 400 : 2)) << what;
      if (c.peak) {
         EXPECT_GT(400 / (pixel->GetUymax() - pixel->GetUymin()), 0.4) << what;
      }
      auto *box = dynamic_cast<TPaveText *>(pixel->GetListOfPrimitives()->FindObject("fit"));
      ASSERT_NE(box, nullptr) << what;
      ASSERT_GE(box->GetSize(), 2) << what;
      const double value = fMap->GetBinContent(c.ix, c.iy);
      EXPECT_STREQ(box->GetLine(0)->GetTitle(),
                   c.peak ? TString::Format("hmu  %.4g #mu^{}rad", value).Data() : "hmu  rejected")
         << what;
      EXPECT_EQ(shown->GetListOfFunctions()->FindObject("stats"), nullptr) << what;
      if (!c.peak) {
         EXPECT_EQ(shown->GetFunction("rcshape"), nullptr) << what;
         EXPECT_EQ(box->GetSize(), 2) << what;
         EXPECT_STREQ(box->GetLine(1)->GetTitle(), "no peak") << what;
         continue;
      }
      TF1 *fit = VisibleFit(shown);
      ASSERT_NE(fit, nullptr) << what;
      EXPECT_NE(box->GetLineWith("#chi^{2} / ndf"), nullptr) << what;
      // Value and error to the same decimals, the error to two significant digits.
      for (const char *par : {"base", "amp", "mu", "sigma"}) {
         TString text;
         for (TObject *line : *box->GetListOfLines())
            if (TString(line->GetTitle()).BeginsWith(TString(par) + "  "))
               text = line->GetTitle();
         ASSERT_FALSE(text.IsNull()) << what << " " << par;
         const Ssiz_t pm = text.Index(" #pm ");
         ASSERT_NE(pm, kNPOS) << text;
         const TString val = TString(text(0, pm)).ReplaceAll(TString(par) + "  ", "");
         TString err = text(pm + 5, text.Length());
         err = err(0, err.First(' '));
         const Ssiz_t dot = err.First('.');
         const int decimals = dot == kNPOS ? 0 : err.Length() - dot - 1;
         EXPECT_EQ(val.First('.') == kNPOS ? 0 : val.Length() - val.First('.') - 1, decimals) << text;
         if (decimals > 0) {
            TString digits = TString(err).ReplaceAll(".", "").Strip(TString::kLeading, '0');
            EXPECT_EQ(digits.Length(), 2) << text;
         }
      }
      // Beside the peak, and the curve below the box where the box is.
      pixel->Update();
      const double muNDC = pixel->GetLeftMargin() + (fit->GetParameter(2) - pixel->GetUxmin()) /
                                                       (pixel->GetUxmax() - pixel->GetUxmin()) *
                                                       (1 - pixel->GetLeftMargin() - pixel->GetRightMargin());
      EXPECT_TRUE(muNDC < box->GetX1NDC() || muNDC > box->GetX2NDC()) << what << ": peak at " << muNDC;
      auto userX = [&](double ndc) {
         return pixel->GetUxmin() + (ndc - pixel->GetLeftMargin()) /
                                       (1 - pixel->GetLeftMargin() - pixel->GetRightMargin()) *
                                       (pixel->GetUxmax() - pixel->GetUxmin());
      };
      const double bottom =
         pixel->GetUymin() + (box->GetY1NDC() - pixel->GetBottomMargin()) /
                                (1 - pixel->GetTopMargin() - pixel->GetBottomMargin()) *
                                (pixel->GetUymax() - pixel->GetUymin());
      const TAxis *x = shown->GetXaxis();
      for (int b = x->FindFixBin(userX(box->GetX1NDC())); b <= std::min(x->GetNbins(), x->FindFixBin(userX(box->GetX2NDC()))); ++b) {
         EXPECT_LT(shown->GetBinContent(b), bottom) << what << " bin " << b;
         EXPECT_LT(fit->Eval(x->GetBinCenter(b)), bottom) << what << " bin " << b;
      }
   }
}
