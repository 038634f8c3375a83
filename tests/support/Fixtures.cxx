/*
 * Builds the inputs of the tests and the surroundings they run in. WriteSample writes a tree of
 * curves and eight maps from the functions of a SampleSpec, and DamageBasket then spoils such a
 * file on disk; OpenConverted and NormalizeForeign go on to run Normalize with its output
 * captured. Much of the state involved is process-wide (ROOT's current directory, canvases and
 * thread pool, the static members of mirovan), so the fixtures and small guard objects set it and
 * put it back around a test.
 */
#include "Fixtures.h"

#include "mirovan.h"

#include "TBranch.h"
#include "TCutG.h"
#include "TCanvas.h"
#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TROOT.h"
#include "TSystem.h"
#include "TTree.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

// The position is also the value of the enumerator in Analysis.h: kMu is 2, "hmu". Reordering one
// without the other would make At read the wrong map.
const char *const kMapNames[8] = {"hbase", "hamp", "hmu", "hsigma", "hmean", "hrms", "hmax", "hpeak"};

std::string WriteSample(const std::string &path, const SampleSpec &spec)
{
   TDirectory::TContext keep; // the file must not stay the current directory
   std::unique_ptr<TFile> file(TFile::Open(path.c_str(), "RECREATE"));
   if (spec.tree) {
      TTree *tree = new TTree(spec.treeName.c_str(), "pixel rocking curves");
      TH1D *curve = new TH1D("rc", "pixel rocking curve", spec.nbins, 0, spec.nbins);
      // Detached, so that the file does not own the curve as well and the delete below is the only
      // one.
      curve->SetDirectory(nullptr);
      tree->Branch(spec.branchName.c_str(), &curve, spec.basketSize);
      const int entries = spec.entries < 0 ? spec.nx * spec.ny : spec.entries;
      for (int k = 0; k < entries; ++k) {
         const int ix = k % spec.nx + 1, iy = k / spec.nx + 1;
         for (int b = 1; b <= spec.nbins; ++b)
            curve->SetBinContent(b, spec.curve(ix, iy, b));
         // SetBinContent adds one to the entry count at each call, and this one histogram serves
         // all pixels; recomputing from the bins keeps earlier pixels out of the statistics.
         curve->ResetStats();
         tree->Fill();
      }
      tree->Write();
      delete curve;
   }
   if (spec.maps) {
      for (int m = 0; m < 8; ++m) {
         TH2D map(kMapNames[m], kMapNames[m], spec.nx, 0, spec.nx, spec.ny, 0, spec.ny);
         for (int ix = 1; ix <= spec.nx; ++ix)
            for (int iy = 1; iy <= spec.ny; ++iy)
               map.SetBinContent(ix, iy, spec.value(m, ix, iy));
         map.Write();
      }
   }
   file->Close();
   return path;
}

std::string WriteText(const std::string &path, const std::string &text)
{
   std::ofstream(path) << text;
   return path;
}

std::pair<long long, long long> DamageBasket(const std::string &path, int basket, const std::string &branch)
{
   Long64_t seek = 0, first = 0, count = 0;
   {
      TDirectory::TContext keep;
      std::unique_ptr<TFile> file(TFile::Open(path.c_str()));
      auto *tree = static_cast<TTree *>(file->Get("rctree"));
      TBranch *b = tree->GetBranch(branch.c_str());
      seek = b->GetBasketSeek(basket);
      first = b->GetBasketEntry()[basket];
      // The last written basket has no successor to end it, so the tree's end does. With baskets
      // starting at 0, 10 and 20 in 25 entries, basket 1 gives {10, 10} and basket 2 {20, 5}.
      count = (basket + 1 < b->GetWriteBasket() ? b->GetBasketEntry()[basket + 1] : b->GetEntries()) - first;
   }
   // A basket is a key: its header length is the big-endian short at byte 14,
   // and the compressed data begin right after it with their own header.
   std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
   unsigned char keylen[2];
   io.seekg(seek + 14);
   io.read(reinterpret_cast<char *>(keylen), 2);
   // Header bytes 1 and 4 make 1 << 8 | 4 = 260, the offset of the data from the key. Overwriting
   // in place leaves the file's length and the key itself as they were.
   io.seekp(seek + (keylen[0] << 8 | keylen[1]));
   io.write("XXXX", 4);
   return {first, count};
}

void WriteForeign(const std::string &dir, int nx, int ny, int nbins, const std::vector<std::string> &layouts)
{
   TString cmd = TString::Format("cd %s && %s/root -b -l -n -q -e '.L %s/tests/macros/foreign.C'", dir.c_str(),
                                 gSystem->Getenv("ROOT_BIN"), gSystem->Getenv("MIROVAN_SOURCE"));
   for (const std::string &l : layouts)
      cmd += TString::Format(" -e 'foreign(\"%s.root\", %d, %d, %d, \"%s\")'", l.c_str(), nx, ny, nbins, l.c_str());
   // ASSERT_EQ leaves only this function, so a caller goes on after a failure. ROOT's own output
   // is in macro.out inside dir.
   ASSERT_EQ(gSystem->Exec(cmd + " >macro.out 2>&1"), 0) << cmd;
}

ForeignPass NormalizeForeign(const std::string &path, int readers)
{
   // Declared first so that it is destroyed last: the thread pool outlives the analysis object and
   // the reading of its results.
   Readers pool(readers);
   auto m = std::make_unique<mirovan>("foreign", 1, path.c_str(), "no.log");
   mirovan::fAngleScaleFactor = 0.3;
   ForeignPass p;
   testing::internal::CaptureStdout();
   testing::internal::CaptureStderr();
   p.rc = m->Normalize();
   p.err = testing::internal::GetCapturedStderr();
   testing::internal::GetCapturedStdout();
   for (int i = 0; i <= mirovan::fShow->GetNbinsX() + 1; ++i)
      p.curve.push_back(mirovan::fShow->GetBinContent(i));
   for (const char *name : kMapNames) {
      auto *map = dynamic_cast<TH2D *>(gROOT->FindObject(name));
      // A map that is not found adds nothing, so it shows as a shorter vector.
      for (int i = 0; map && i < map->GetNcells(); ++i)
         p.maps.push_back(map->GetBinContent(i));
   }
   return p;
}

std::string RunInWindow(const std::string &dir, const std::string &call)
{
   // A loaded machine may take seconds to bring the server up; without a
   // display ROOT would quietly draw in batch, where windows have no place.
   if (gSystem->Which(gSystem->Getenv("PATH"), "Xvfb", kExecutePermission) == TString())
      return "";
   // Xvfb picks a free display and writes its number to the file "display", polled for up to 300 *
   // 0.1 = 30 s. The final kill matters: Xvfb inherits the pipe as its standard output, and
   // GetFromPipe reads until every writer has closed it. The call stands in single quotes, so it
   // must contain none.
   const TString run = TString::Format(
      "cd %s || exit; Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>display 2>/dev/null & x=$!; "
      "for i in $(seq 300); do [ -s display ] && break; sleep 0.1; done; "
      "[ -s display ] || { kill $x; exit; }; "
      "DISPLAY=:$(cat display) %s/root -l -n -q '%s' 2>&1; kill $x",
      dir.c_str(), gSystem->Getenv("ROOT_BIN"), call.c_str());
   return gSystem->GetFromPipe(run).Data();
}

class Deletions::Watcher : public TObject {
public:
   // Reached from the destructor of an object being deleted, so only its address is used, never
   // its contents.
   void RecursiveRemove(TObject *obj) override
   {
      if (fWatched.count(obj))
         fGone.insert(obj);
   }
   std::set<const TObject *> fWatched, fGone;
};

Deletions::Deletions() : fWatcher(new Watcher)
{
   gROOT->GetListOfCleanups()->Add(fWatcher.get());
}

Deletions::~Deletions()
{
   // The list keeps a bare pointer, which would dangle once fWatcher is freed after this body.
   gROOT->GetListOfCleanups()->Remove(fWatcher.get());
}

void Deletions::Watch(TObject *obj)
{
   // Without this bit the object's destructor does not notify the list of cleanups.
   obj->SetBit(kMustCleanup);
   fWatcher->fWatched.insert(obj);
}

bool Deletions::Deleted(const TObject *obj) const
{
   return fWatcher->fGone.count(obj) > 0;
}

std::unique_ptr<TCutG> MakeCut(const char *name, const std::vector<std::pair<double, double>> &points)
{
   auto cut = std::make_unique<TCutG>(name, static_cast<int>(points.size()));
   for (size_t i = 0; i < points.size(); ++i)
      cut->SetPoint(static_cast<int>(i), points[i].first, points[i].second);
   return cut;
}

std::unique_ptr<mirovan> OpenConverted(const std::string &path, int nx, int ny,
                                       const std::function<bool(int ix, int iy)> &rejected)
{
   SampleSpec spec;
   spec.nx = nx;
   spec.ny = ny;
   spec.value = [&](int map, int ix, int iy) {
      // In the order of kMapNames; a rejected pixel differs from the others in hbase alone, 0
      // instead of 2.
      const double v[8] = {2, 3, 5, 2, 6, 1.5, 9, 7};
      return map == 0 && rejected(ix, iy) ? 0.0 : v[map];
   };
   auto m = std::make_unique<mirovan>("quartz", 12, WriteSample(path, spec).c_str(), "no.log");
   mirovan::fAngleScaleFactor = 2.0;
   testing::internal::CaptureStdout();
   const int rc = m->Normalize();
   testing::internal::GetCapturedStdout();
   // EXPECT, as ASSERT cannot be used in a function that returns a value; the object is returned
   // even when Normalize failed.
   EXPECT_EQ(rc, 0);
   return m;
}

Readers::Readers(int n)
{
   if (n > 0)
      ROOT::EnableImplicitMT(n);
}

Readers::~Readers()
{
   // The setting is process-wide, so this also ends multithreading that something else turned on.
   if (ROOT::IsImplicitMTEnabled())
      ROOT::DisableImplicitMT();
}

void MirovanTest::SetUp()
{
   const auto *info = testing::UnitTest::GetInstance()->current_test_info();
   std::string name = std::string(info->test_suite_name()) + "." + info->name();
   std::replace(name.begin(), name.end(), '/', '_'); // parameterised names carry slashes
   fDir = "work/" + name;
   // Tests run in parallel, and on a fresh build the first ones race to make
   // work/: TSystem::mkdir gives up on the leaf when it loses that race.
   // Each test starts in an empty folder: what a run before left there
   // (an interrupted one, say) must not decide this one.
   std::error_code error;
   // An error here is not checked by itself: create_directories resets it, and the test below asks
   // only whether the folder exists.
   std::filesystem::remove_all(fDir, error);
   std::filesystem::create_directories(fDir, error);
   ASSERT_TRUE(std::filesystem::is_directory(fDir)) << fDir << ": " << error.message();
   gROOT->cd();
}

void MirovanTest::TearDown()
{
   // Deletes the canvases themselves, so the static pointers are cleared next; the following test
   // would otherwise find them dangling.
   gROOT->GetListOfCanvases()->Delete();
   mirovan::fCanvas1 = nullptr;
   mirovan::fCanvas2 = nullptr;
   gROOT->cd();
}

std::string MirovanTest::Path(const std::string &name) const
{
   return fDir + "/" + name;
}

void AnalysisTest::SetUp()
{
   MirovanTest::SetUp();
   fAna = std::make_unique<mirovan>("s", 1, WriteSample(Path("a.root")).c_str(), "log");
   gROOT->cd();
}

void AnalysisTest::TearDown()
{
   // The canvases go first, while the analysis object still exists.
   MirovanTest::TearDown();
   fAna.reset();
}
