// The camera's geometry travels with the data: rcfit records it in the
// analysis file from the HDF5 file (written here by h5py) or its flags, and the
// library converts with what a file records, with SetGeometry's for a file
// that records none, and with the built-in constants otherwise.
#include "FrameFiles.h"
#include "Fixtures.h"
#include "Programs.h"
#include "TAnalysisFile.h"

#include "mirovan.h"

#include "TCanvas.h"
#include "TDirectory.h"
#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TKey.h"
#include "TNamed.h"
#include "TParameter.h"
#include "TROOT.h"
#include "TSystem.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

enum { kBase, kAmp, kMu, kSigma, kMean, kRms, kMax, kPeak };
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Every pixel passes the quality cut: mu 5, amp x sigma 6, base 2, max 9.
SampleSpec Passing(int nx = 5, int ny = 4)
{
   SampleSpec spec;
   spec.nx = nx;
   spec.ny = ny;
   spec.value = [](int map, int, int) {
      const double v[8] = {2, 3, 5, 2, 6, 1.5, 9, 7};
      return v[map];
   };
   return spec;
}

// The record as another program would write it with plain ROOT.
void AddRecord(const std::string &path, double width, double height, double slope, const char *source = "")
{
   TDirectory::TContext keep;
   std::unique_ptr<TFile> f(TFile::Open(path.c_str(), "UPDATE"));
   TParameter<double>("pixelwidth", width).Write();
   TParameter<double>("pixelheight", height).Write();
   TParameter<double>("dispersionslope", slope).Write();
   if (source[0])
      TNamed("geometrysource", source).Write();
}

struct Said {
   int rc;
   std::string out, err;
};

template <class F>
Said Capture(F call)
{
   testing::internal::CaptureStdout();
   testing::internal::CaptureStderr();
   const int rc = call();
   std::string out = testing::internal::GetCapturedStdout();
   return {rc, out, testing::internal::GetCapturedStderr()};
}

TH2D *Map(const char *name)
{
   return dynamic_cast<TH2D *>(gDirectory->Get(name));
}

// What the library made of the eight maps of its file: the axes in mm of
// `microns` pixels rows `aspect` times as high, and hmu shifted row by row by
// `slope` urad/mm at `u` urad per step.
void ExpectConverted(double microns, double aspect, double slope, double u)
{
   const double mm = microns / 1000;
   for (const char *name : kMapNames) {
      TH2D *map = Map(name);
      ASSERT_NE(map, nullptr) << name;
      EXPECT_NEAR(map->GetXaxis()->GetXmax(), map->GetNbinsX() * mm, 1e-12) << name;
      EXPECT_NEAR(map->GetYaxis()->GetXmax(), map->GetNbinsY() * mm * aspect, 1e-12) << name;
   }
   TH2D *hmu = Map("hmu");
   const int ny = hmu->GetNbinsY(), ref = std::max(1, ny >> 1);
   for (int iy = 1; iy <= ny; ++iy) {
      const double shift = slope * (iy - ref) * mm * aspect;
      EXPECT_NEAR(hmu->GetBinContent(2, iy), 5 * u + shift, 1e-9) << "row " << iy;
   }
}

class GeometryTest : public MirovanTest {
protected:
   void TearDown() override
   {
      fAna.reset();
      MirovanTest::TearDown();
   }

   // Constructs on `file` and returns what construction printed.
   Said Construct(const std::string &file, double u = 2.0)
   {
      Said s = Capture([&] {
         fAna = std::make_unique<mirovan>("quartz", 3, file.c_str(), Path("no.log").c_str());
         return 0;
      });
      mirovan::fAngleScaleFactor = u;
      return s;
   }
   Said Normalize()
   {
      return Capture([&] { return fAna->Normalize(); });
   }
   ProgramRun Rcfit(const std::string &args) { return RunProgram("rcfit", args, fDir); }

   // Runs a Python script with the virtual environment's Python, which holds
   // h5py; false, with what it said, when it fails.
   testing::AssertionResult Python(const std::string &script)
   {
      const std::string file = WriteText(Path("write.py"), script);
      const std::string python = std::string(gSystem->Getenv("ROOT_BIN")) + "/../../../../../bin/python3";
      const TString said = gSystem->GetFromPipe((python + " " + file + " 2>&1; echo \"status $?\"").c_str());
      if (!said.EndsWith("status 0"))
         return testing::AssertionFailure() << said;
      return testing::AssertionSuccess();
   }

   std::unique_ptr<mirovan> fAna;
};

// The numbers of an analysis file's record; NaN for those it lacks.
struct Record {
   double width = kNaN, height = kNaN, slope = kNaN;
   std::string source;
};

Record ReadRecord(const std::string &path)
{
   Record r;
   TDirectory::TContext keep;
   std::unique_ptr<TFile> f(TFile::Open(path.c_str()));
   if (!f)
      return r;
   auto value = [&](const char *name, double &v) {
      if (auto *p = f->Get<TParameter<double>>(name))
         v = p->GetVal();
   };
   value("pixelwidth", r.width);
   value("pixelheight", r.height);
   value("dispersionslope", r.slope);
   if (auto *n = f->Get<TNamed>("geometrysource"))
      r.source = n->GetTitle();
   return r;
}

// A beamline scan as h5py writes it by default (variable-length UTF-8 text,
// float64 scalars): 15 frames of 4 x 5 pixels with a peak in every pixel under
// /1.1/instrument/pco/data, and the detector's pixel size as given (a Python
// expression, or None for none) in `units` (None for no attribute).
std::string H5pyScan(const std::string &path, const std::string &x, const std::string &y, const std::string &units)
{
   return "f = h5py.File('" + path + "', 'w')\n" + "det = f.create_group('1.1/instrument/pco')\n" +
          "f['1.1/title'] = 'ascan mu 10 10.014 14 0.1'\n" + "det['data'] = frames\n" +
          "f['1.1/instrument/positioners/mu'] = 10 + 0.001 * np.arange(15)\n" +
          "units = " + units + "\n" + "for name, v in (('x_pixel_size', " + x + "), ('y_pixel_size', " + y +
          ")):\n" + "    if v is None: continue\n" + "    det[name] = v\n" + "    if units is not None:\n" +
          "        det[name].attrs['units'] = units\n" + "f.close()\n";
}

const char *const kFrames = "import h5py, numpy as np\n"
                            "p, r, c = np.ogrid[0:15, 0:4, 0:5]\n"
                            "frames = (20 + 500 * np.exp(-0.5 * ((p - 6 - 0.2 * c - 0.1 * r) / 1.5) ** 2))"
                            ".astype(np.uint16)\n";

} // namespace

// What a file records is what the library converts with: the accessors hand
// it out, the statics report it, construction says it, and Normalize, the
// slices and RemoveDispersion use it. A file without a record is converted
// exactly as before.
TEST_F(GeometryTest, RecordedGeometryConvertsTheMaps)
{
   const struct Case {
      const char *name;
      bool record;
      double width, height, slope; // as recorded, um and urad/mm
      double microns, aspect;      // what the library takes
      const char *said;
   } cases[] = {
      {"none", false, 0, 0, 0, 9.0, 1.06,
       "pixels of 9 x 9.54 um on the sample, dispersion slope 20.5 urad/mm (built-in constants: FILE records no "
       "geometry)"},
      {"square", true, 6.5, 6.5, 0, 6.5, 1.0,
       "pixels of 6.5 x 6.5 um on the sample, dispersion slope 0 urad/mm (recorded in FILE: beamline pco)"},
      {"tall", true, 5, 7.5, -12, 5, 1.5,
       "pixels of 5 x 7.5 um on the sample, dispersion slope -12 urad/mm (recorded in FILE: beamline pco)"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string file = WriteSample(Path(std::string(c.name) + ".root"), Passing());
      if (c.record)
         AddRecord(file, c.width, c.height, c.slope, "beamline pco");
      const double slope = c.record ? c.slope : 20.5;
      std::string said = c.said;
      said.replace(said.find("FILE"), 4, file);
      EXPECT_EQ(Construct(file).out, "mirovan: " + said + "\n");
      EXPECT_EQ(mirovan::fDistanceScaleFactor, c.microns);
      EXPECT_EQ(mirovan::fPixelAspectRatio, c.aspect);
      EXPECT_EQ(mirovan::fDispersionSlope, slope);
      EXPECT_EQ(fAna->GetMicronsPerPixel(), c.microns);
      EXPECT_EQ(fAna->GetPixelAspectRatio(), c.aspect);
      EXPECT_EQ(fAna->GetDispersionSlope(), slope);

      const Said n = Normalize();
      EXPECT_EQ(n.rc, 0) << n.err;
      EXPECT_EQ(n.out, TString::Format("Normalizing...dispersion correction applied with slope %lf urad/mm\ndone\n",
                                       slope)
                          .Data());
      ExpectConverted(c.microns, c.aspect, slope, 2.0);

      // RemoveDispersion without a slope takes the one in force.
      TH2D *hmu = Map("hmu");
      std::unique_ptr<TH2D> before(static_cast<TH2D *>(hmu->Clone("before")));
      before->SetDirectory(nullptr);
      EXPECT_EQ(Capture([&] { return fAna->RemoveDispersion(hmu); }).rc, 0);
      for (int iy = 1; iy <= 4; ++iy)
         EXPECT_NEAR(hmu->GetBinContent(3, iy) - before->GetBinContent(3, iy),
                     slope * (iy - 2) * c.microns * c.aspect / 1000, 1e-9);

      // The profiles run over the sample in mm.
      ASSERT_EQ(Capture([&] { return fAna->SliceY(hmu, 1); }).rc, 0);
      EXPECT_NEAR(mirovan::fShow->GetXaxis()->GetXmax(), 5 * c.microns / 1000, 1e-12);
      ASSERT_EQ(Capture([&] { return fAna->SliceX(hmu, 1); }).rc, 0);
      EXPECT_NEAR(mirovan::fShow->GetXaxis()->GetXmax(), 4 * c.microns * c.aspect / 1000, 1e-12);
      fAna.reset();
      gROOT->GetListOfCanvases()->Delete();
      mirovan::fCanvas1 = mirovan::fCanvas2 = nullptr;
   }
}

// The picker names the pixel under the cursor through the recorded geometry:
// where it lies on the sample, and which pixel a crop's bin is.
TEST_F(GeometryTest, PickerPlacesPixelsWithTheRecordedGeometry)
{
   SampleSpec spec = Passing(6, 5);
   spec.curve = [](int ix, int iy, int bin) {
      const double t = (bin - 0.5 - (5 + ix + iy)) / 1.5;
      return 5.0 + 10 * iy + ix + 300 * std::exp(-0.5 * t * t);
   };
   const std::string file = WriteSample(Path("pick.root"), spec);
   AddRecord(file, 6.5, 13, 0);
   Construct(file, 0.5);
   TH2D *hmu = Map("hmu");
   ASSERT_EQ(Capture([&] { return fAna->PickOn(hmu); }).rc, 0);
   std::unique_ptr<TH2D> crop(static_cast<TH2D *>(hmu->Clone("hcrop")));
   crop->SetDirectory(nullptr);
   crop.reset(fAna->Crop(crop.release(), 3, 5, 2, 4));

   for (TH2D *map : {hmu, crop.get()}) {
      SCOPED_TRACE(map->GetName());
      if (map != hmu) {
         ASSERT_EQ(Capture([&] { return fAna->PickOn(map); }).rc, 0) << "the crop lies on the camera grid";
      }
      const int bx = 2, by = 2, ix = map == hmu ? 2 : 4, iy = map == hmu ? 2 : 3;
      TCanvas *c = mirovan::fCanvas2;
      c->HandleInput(kMouseMotion, c->XtoAbsPixel(map->GetXaxis()->GetBinCenter(bx)),
                     c->YtoAbsPixel(map->GetYaxis()->GetBinCenter(by)));
      ASSERT_NE(mirovan::fShow, nullptr);
      EXPECT_EQ(std::string(mirovan::fShow->GetTitle()),
                TString::Format("rocking curve of pixel (%d, %d) at (%.3f, %.3f) mm", ix, iy, (ix - 0.5) * 0.0065,
                                (iy - 0.5) * 0.013)
                   .Data());
      EXPECT_EQ(mirovan::fShow->GetBinContent(9), spec.curve(ix, iy, 9));
   }
}

// A record that cannot be used is said so once, and the built-in constants
// are taken: a file is never converted with half a geometry.
TEST_F(GeometryTest, UnusableRecordFallsBackToTheBuiltInConstants)
{
   const struct Case {
      const char *name;
      std::function<void(TFile &)> write;
      const char *why;
   } cases[] = {
      {"no height", [](TFile &) { TParameter<double>("pixelwidth", 6.5).Write(); }, "pixelheight is missing"},
      {"width 0",
       [](TFile &) {
          TParameter<double>("pixelwidth", 0).Write();
          TParameter<double>("pixelheight", 6.5).Write();
          TParameter<double>("dispersionslope", 0).Write();
       },
       "pixelwidth must be a finite number greater than 0, not 0"},
      {"slope NaN",
       [](TFile &) {
          TParameter<double>("pixelwidth", 6.5).Write();
          TParameter<double>("pixelheight", 6.5).Write();
          TParameter<double>("dispersionslope", kNaN).Write();
       },
       "dispersionslope must be a finite number, not nan"},
      {"other type",
       [](TFile &) {
          TNamed("pixelwidth", "6.5").Write();
          TParameter<double>("pixelheight", 6.5).Write();
          TParameter<double>("dispersionslope", 0).Write();
       },
       "pixelwidth is a TNamed, not a TParameter<double>"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const std::string file = WriteSample(Path("bad.root"), Passing());
      {
         TDirectory::TContext keep;
         std::unique_ptr<TFile> f(TFile::Open(file.c_str(), "UPDATE"));
         c.write(*f);
      }
      const Said s = Construct(file);
      EXPECT_EQ(s.err, "mirovan::mirovan error - the geometry recorded in " + file + " cannot be used (" + c.why +
                          "): the built-in constants are used instead\n");
      EXPECT_EQ(s.out, "mirovan: pixels of 9 x 9.54 um on the sample, dispersion slope 20.5 urad/mm (built-in "
                       "constants: the record in " +
                          file + " cannot be used)\n");
      ASSERT_NE(mirovan::fTree, nullptr);
      EXPECT_EQ(fAna->GetMicronsPerPixel(), 9.0);
      EXPECT_EQ(fAna->GetPixelAspectRatio(), 1.06);
      EXPECT_EQ(fAna->GetDispersionSlope(), 20.5);
      fAna.reset();
   }
}

// A tree and maps written by another fitting stage, a plain ROOT macro, record
// no geometry: converted as before, or with SetGeometry's before the first
// conversion, never after it.
TEST_F(GeometryTest, ForeignFileAndSetGeometry)
{
   WriteText(Path("other.C"), R"(
void other(const char *path)
{
   TFile f(path, "RECREATE");
   TTree t("rctree", "curves");
   TH1D *h = new TH1D("h", "", 20, 0, 20);
   t.Branch("rchist", &h);
   for (int k = 0; k < 20; ++k) {
      for (int b = 1; b <= 20; ++b)
         h->SetBinContent(b, 1 + k + 100 * b);
      t.Fill();
   }
   const double v[8] = {2, 3, 5, 2, 6, 1.5, 9, 7};
   const char *names[8] = {"hbase", "hamp", "hmu", "hsigma", "hmean", "hrms", "hmax", "hpeak"};
   for (int m = 0; m < 8; ++m) {
      TH2D *map = new TH2D(names[m], names[m], 5, 0, 5, 4, 0, 4);
      for (int i = 1; i <= 5; ++i)
         for (int j = 1; j <= 4; ++j)
            map->SetBinContent(i, j, v[m]);
   }
   f.Write();
}
)");
   const std::string file = Path("other.root");
   const TString said = gSystem->GetFromPipe(
      TString::Format("cd %s && %s/root -b -l -n -q 'other.C(\"other.root\")' 2>&1", fDir.c_str(),
                      gSystem->Getenv("ROOT_BIN")));
   ASSERT_TRUE(Exists(file)) << said;

   // As before: the built-in constants.
   Construct(file);
   ASSERT_NE(mirovan::fTree, nullptr);
   ASSERT_EQ(Normalize().rc, 0);
   ExpectConverted(9.0, 1.06, 20.5, 2.0);

   // SetGeometry before the conversion: refused for values that make no
   // geometry, then taken.
   Construct(file);
   const struct {
      double microns, aspect, slope;
      const char *why;
   } bad[] = {
      {0, 1, 0, "micronsPerPixel must be a finite number greater than 0, not 0"},
      {-6.5, 1, 0, "micronsPerPixel must be a finite number greater than 0, not -6.5"},
      {6.5, kNaN, 0, "aspectRatio must be a finite number greater than 0, not nan"},
      {6.5, 1, std::numeric_limits<double>::infinity(), "dispersionSlope must be a finite number, not inf"},
   };
   for (const auto &b : bad) {
      const Said s = Capture([&] { return fAna->SetGeometry(b.microns, b.aspect, b.slope); });
      EXPECT_EQ(s.rc, 1);
      EXPECT_EQ(s.err, std::string("mirovan::SetGeometry error - ") + b.why + ": the geometry is left as it was\n");
      EXPECT_EQ(fAna->GetMicronsPerPixel(), 9.0);
   }
   Said s = Capture([&] { return fAna->SetGeometry(6.5, 1, 0); });
   EXPECT_EQ(s.rc, 0);
   EXPECT_EQ(s.out, "mirovan: pixels of 6.5 x 6.5 um on the sample, dispersion slope 0 urad/mm (set by SetGeometry)\n");
   EXPECT_EQ(mirovan::fDistanceScaleFactor, 6.5);
   EXPECT_EQ(mirovan::fPixelAspectRatio, 1.0);
   EXPECT_EQ(mirovan::fDispersionSlope, 0.0);
   ASSERT_EQ(Normalize().rc, 0);
   ExpectConverted(6.5, 1.0, 0.0, 2.0);

   // After it the maps' axes hold the geometry: refused, nothing changes.
   s = Capture([&] { return fAna->SetGeometry(9, 1.06, 20.5); });
   EXPECT_EQ(s.rc, 1);
   EXPECT_EQ(s.err, "mirovan::SetGeometry error - the maps were converted already, with pixels of 6.5 x 6.5 um on "
                    "the sample, dispersion slope 0 urad/mm (set by SetGeometry): construct the analysis object "
                    "again to convert them with another geometry\n");
   EXPECT_EQ(mirovan::fDistanceScaleFactor, 6.5);
   EXPECT_EQ(fAna->GetDispersionSlope(), 0.0);

   // An object that a newer one has taken over, or one that could not open
   // its tree, sets nothing.
   std::unique_ptr<mirovan> older = std::move(fAna);
   Construct(file);
   s = Capture([&] { return older->SetGeometry(5, 1, 0); });
   EXPECT_EQ(s.rc, 1);
   EXPECT_NE(s.err.find("mirovan::SetGeometry error - a newer analysis object"), std::string::npos) << s.err;
   EXPECT_EQ(mirovan::fDistanceScaleFactor, 9.0);
   Construct(Path("missing.root"));
   s = Capture([&] { return fAna->SetGeometry(5, 1, 0); });
   EXPECT_EQ(s.rc, 1);
   EXPECT_EQ(s.err, "mirovan::SetGeometry error - no pixel-curve tree: this analysis object could not open rctree\n");
}

// The analysis file holds the record only when it is given one; without it
// the file has the tree and the eight maps as it always had.
TEST_F(GeometryTest, AnalysisFileRecordsTheGeometryOnlyWhenGiven)
{
   for (bool given : {false, true}) {
      SCOPED_TRACE(given ? "given" : "not given");
      const std::string stem = Path(given ? "given" : "plain");
      {
         TAnalysisFile out(stem, 2, 1, 3);
         ASSERT_TRUE(out.Open(true)) << out.GetError();
         TBlockFit::TBlock b;
         b.fRows = 1;
         b.fCounts = {1, 5, 2, 3, 8, 1};
         b.fValues.assign(2 * TPixelFit::kNmaps, 1.0);
         b.fOutcome.assign(2, 0);
         ASSERT_TRUE(out.Append(b)) << out.GetError();
         out.SetLog("#S 1  ascan  th 0 0.002  2 1\n", "");
         if (given)
            out.SetGeometry(6.5, 13, 0, "the test's camera");
         ASSERT_TRUE(out.Commit()) << out.GetError();
      }
      std::vector<std::string> keys;
      {
         TDirectory::TContext keep;
         std::unique_ptr<TFile> f(TFile::Open((stem + ".root").c_str()));
         ASSERT_NE(f, nullptr);
         for (TObject *k : *f->GetListOfKeys())
            keys.push_back(std::string(static_cast<TKey *>(k)->GetClassName()) + " " + k->GetName());
      }
      std::vector<std::string> expected;
      for (const char *name : TPixelFit::kMapNames)
         expected.push_back(std::string("TH2D ") + name);
      if (given)
         expected.insert(expected.end(), {"TParameter<double> pixelwidth", "TParameter<double> pixelheight",
                                          "TParameter<double> dispersionslope", "TNamed geometrysource"});
      expected.push_back("TTree rctree");
      // In any order: only what the file holds matters.
      std::sort(keys.begin(), keys.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(keys, expected);

      Construct(stem + ".root");
      EXPECT_EQ(fAna->GetMicronsPerPixel(), given ? 6.5 : 9.0);
      EXPECT_EQ(fAna->GetPixelAspectRatio(), given ? 2.0 : 1.06);
      EXPECT_EQ(fAna->GetDispersionSlope(), given ? 0.0 : 20.5);
      fAna.reset();
   }
}

// rcfit on HDF5 scans written by h5py: the detector's pixel size in the unit
// its attribute names, or the flags, over the magnification; no dispersion
// unless given. What it records is what the summary says and what the
// library then converts with.
TEST_F(GeometryTest, RcfitRecordsTheGeometryOfAnHdf5Scan)
{
   std::string script = kFrames;
   script += H5pyScan(Path("um.h5"), "6.5", "6.5", "'um'");
   script += H5pyScan(Path("mm.h5"), "0.0065", "np.array([0.013])", "np.bytes_(b'mm')");
   script += H5pyScan(Path("plain.h5"), "np.full(15, 6.5, dtype=np.float32)", "None", "None");
   script += H5pyScan(Path("none.h5"), "None", "None", "None");
   ASSERT_TRUE(Python(script));

   const std::string group = "/1.1/instrument/pco";
   const struct Case {
      const char *input, *flags;
      double width, height, slope;
      std::string size, dispersion; // where the numbers came from
      bool notice;
   } cases[] = {
      {"um.h5", "", 6.5, 6.5, 0, "x_pixel_size, y_pixel_size of " + group + " in IN", "none given for an HDF5 scan",
       false},
      {"mm.h5", "", 6.5, 13, 0, "x_pixel_size, y_pixel_size of " + group + " in IN", "none given for an HDF5 scan",
       false},
      {"plain.h5", "--magnification 2", 3.25, 3.25, 0,
       "x_pixel_size of " + group + ", square pixels (no y_pixel_size) in IN, divided by --magnification 2",
       "none given for an HDF5 scan", false},
      {"um.h5", "--pixel-size 4,5 --magnification 0.5 --dispersion 12.5", 8, 10, 12.5,
       "--pixel-size 4,5, divided by --magnification 0.5", "--dispersion 12.5", false},
      {"none.h5", "", 9, 9.54, 0, "the built-in constants", "none given for an HDF5 scan", true},
      {"none.h5", "--pixel-size 6.5 --dispersion 0", 6.5, 6.5, 0, "--pixel-size 6.5", "--dispersion 0", false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.input) + " " + c.flags);
      const std::string in = Path(c.input), out = Path("fit");
      const ProgramRun r = Rcfit(std::string("--force --out ") + out + " " + c.flags + " " + in);
      ASSERT_EQ(r.status, 0) << r.err;
      std::string size = c.size;
      if (size.find("IN") != std::string::npos)
         size.replace(size.find("IN"), 2, in);
      const std::string summary =
         TString::Format("geometry: pixels of %g x %g um on the sample (%s), dispersion slope %g urad/mm (%s)",
                         c.width, c.height, size.c_str(), c.slope, c.dispersion.c_str())
            .Data();
      EXPECT_NE(r.out.find(summary), std::string::npos) << r.out;
      const std::string notice = "rcfit: " + in + " (" + group +
                                 ") records no camera geometry: the built-in pixels of 9 x 9.54 um are recorded";
      EXPECT_EQ(r.out.find(notice) != std::string::npos, c.notice) << r.out;

      const Record rec = ReadRecord(out + ".root");
      EXPECT_NEAR(rec.width, c.width, 1e-12);
      EXPECT_NEAR(rec.height, c.height, 1e-12);
      EXPECT_EQ(rec.slope, c.slope);
      EXPECT_EQ(rec.source, "rcfit: pixel size (" + size + "), dispersion slope (" + c.dispersion + ")");
   }

   // The library on the 6.5 um scan: axes in mm from 6.5 um pixels, and no
   // dispersion shift; the angles are the fitted steps, converted and no more.
   const std::string out = Path("um");
   ASSERT_EQ(Rcfit("--force --out " + out + " " + Path("um.h5")).status, 0);
   std::unique_ptr<TH2D> steps;
   {
      TDirectory::TContext keep;
      std::unique_ptr<TFile> f(TFile::Open((out + ".root").c_str()));
      steps.reset(static_cast<TH2D *>(f->Get<TH2D>("hmu")->Clone("steps")));
      steps->SetDirectory(nullptr);
   }
   fAna = std::make_unique<mirovan>("s", 1, (out + ".root").c_str(), (out + ".log").c_str());
   const double u = fAna->GetMicroradPerStep();
   ASSERT_GT(u, 0);
   EXPECT_EQ(fAna->GetMicronsPerPixel(), 6.5);
   EXPECT_EQ(fAna->GetPixelAspectRatio(), 1.0);
   EXPECT_EQ(fAna->GetDispersionSlope(), 0.0);
   ASSERT_EQ(Normalize().rc, 0);
   TH2D *hmu = Map("hmu");
   EXPECT_NEAR(hmu->GetXaxis()->GetXmax(), 5 * 0.0065, 1e-12);
   EXPECT_NEAR(hmu->GetYaxis()->GetXmax(), 4 * 0.0065, 1e-12);
   int populated = 0;
   for (int iy = 1; iy <= 4; ++iy)
      for (int ix = 1; ix <= 5; ++ix)
         if (hmu->GetBinContent(ix, iy) != 0) {
            ++populated;
            EXPECT_DOUBLE_EQ(hmu->GetBinContent(ix, iy), steps->GetBinContent(ix, iy) * u) << ix << ", " << iy;
         }
   EXPECT_EQ(populated, 20);
}

// TIFF frames record no geometry: the flags give it, else the built-in
// constants are recorded and a notice says which.
TEST_F(GeometryTest, RcfitOnTiffAndSpec)
{
   TiffSpec t;
   t.points = 15;
   t.rows = 4;
   t.columns = 5;
   t.value = Peaks(15);
   std::string inputs = WriteSpecFile(Path("scan.spec"), 4, "ascan  th 8 8.014  14 0.1", "th",
                                      UnevenPositions(15, 8, 0.001));
   for (const std::string &f : WriteTiff(Path("frame"), t))
      inputs += " " + f;

   inputs = "--scan 4 " + inputs;
   ProgramRun r = Rcfit("--force --out " + Path("tiff") + " " + inputs);
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_NE(r.out.find("rcfit: the TIFF + SPEC input records no camera geometry: the built-in pixels of 9 x 9.54 um "
                        "and a dispersion slope of 20.5 urad/mm are recorded (--pixel-size W[,H], --magnification M "
                        "and --dispersion SLOPE give the camera's)\n"),
             std::string::npos)
      << r.out;
   EXPECT_NE(r.out.find("geometry: pixels of 9 x 9.54 um on the sample (the built-in constants), dispersion slope "
                        "20.5 urad/mm (the built-in constant)"),
             std::string::npos)
      << r.out;
   Record rec = ReadRecord(Path("tiff.root"));
   EXPECT_EQ(rec.width, 9.0);
   EXPECT_NEAR(rec.height, 9.54, 1e-12);
   EXPECT_EQ(rec.slope, 20.5);

   r = Rcfit("--force --out " + Path("flags") + " --pixel-size 13 --magnification 2 --dispersion -4 " + inputs);
   ASSERT_EQ(r.status, 0) << r.err;
   EXPECT_EQ(r.out.find("records no camera geometry"), std::string::npos) << r.out;
   rec = ReadRecord(Path("flags.root"));
   EXPECT_EQ(rec.width, 6.5);
   EXPECT_EQ(rec.height, 6.5);
   EXPECT_EQ(rec.slope, -4.0);
   EXPECT_EQ(rec.source, "rcfit: pixel size (--pixel-size 13, divided by --magnification 2), dispersion slope "
                         "(--dispersion -4)");
}

// A geometry that cannot be used stops rcfit before any work, with one line
// that names it, and leaves no output.
TEST_F(GeometryTest, RcfitRefusesAGeometryItCannotUse)
{
   std::string script = kFrames;
   script += H5pyScan(Path("inch.h5"), "0.001", "0.001", "'inch'");
   script += H5pyScan(Path("zero.h5"), "0.0", "0.0", "'um'");
   script += H5pyScan(Path("varies.h5"), "np.array([6.5, 6.5, 7.0])", "6.5", "None");
   script += H5pyScan(Path("none.h5"), "None", "None", "None");
   ASSERT_TRUE(Python(script));
   const std::string pco = "/1.1/instrument/pco/";
   const struct Case {
      std::string args, error;
   } cases[] = {
      {Path("inch.h5"), Path("inch.h5") + ": " + pco +
                           "x_pixel_size is in \"inch\", which is no unit of length known here (--pixel-size W[,H] "
                           "gives the size instead)"},
      {Path("zero.h5"), Path("zero.h5") + ": " + pco +
                           "x_pixel_size is 0 um, not a size greater than 0 (--pixel-size W[,H] gives the size "
                           "instead)"},
      {Path("varies.h5"), Path("varies.h5") + ": " + pco +
                             "x_pixel_size holds different values (6.5 and 7): which one is the pixel's? "
                             "(--pixel-size W[,H] gives the size instead)"},
      {"--magnification 2 " + Path("none.h5"),
       Path("none.h5") + ": --magnification divides the camera's pixel size, which no x_pixel_size under " +
          "/1.1/instrument/pco records: give --pixel-size W[,H] too"},
      {"--pixel-size 6.5, " + Path("none.h5"),
       "option --pixel-size needs W or W,H in um, numbers greater than 0, not \"6.5,\""},
      {"--pixel-size -1 " + Path("none.h5"),
       "option --pixel-size needs W or W,H in um, numbers greater than 0, not \"-1\""},
      {"--magnification 0 " + Path("none.h5"), "option --magnification needs a number greater than 0, not \"0\""},
      {"--dispersion nan " + Path("none.h5"), "option --dispersion needs a slope in urad/mm (0 for none), not \"nan\""},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.args);
      const ProgramRun r = Rcfit("--out " + Path("bad") + " " + c.args);
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "rcfit error - " + c.error + "\n");
      EXPECT_FALSE(Exists(Path("bad.root")));
   }
   // The file's size is not read at all when the flag gives it.
   EXPECT_EQ(Rcfit("--force --out " + Path("given") + " --pixel-size 6.5 " + Path("inch.h5")).status, 0);
}
