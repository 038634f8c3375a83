// Small, exactly known input files for the tests, and a clean slate between them.
#ifndef MIROVAN_TESTS_FIXTURES_H
#define MIROVAN_TESTS_FIXTURES_H

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

class TObject;

// The names of the eight maps, in the order every operation takes them.
extern const char *const kMapNames[8];

// What a sample file holds. Pixel curves have `nbins` bins from 0 to nbins
// (one unit per rocking step); entry k is the pixel in column k % nx + 1 and
// row k / nx + 1. Maps are nx x ny from 0 to nx and 0 to ny (pixel units).
struct SampleSpec {
   int nx = 4;
   int ny = 3;
   int nbins = 20;
   int entries = -1; // tree entries; -1 means nx * ny
   std::function<double(int ix, int iy, int bin)> curve = [](int ix, int iy, int bin) {
      return 1.0 + ix + 10.0 * iy + 100.0 * bin;
   };
   std::function<double(int map, int ix, int iy)> value = [](int map, int ix, int iy) {
      return 1000.0 * map + 10.0 * iy + ix;
   };
   bool tree = true;
   bool maps = true;
   std::string treeName = "rctree";
   std::string branchName = "rchist";
   int basketSize = 32000; // bytes a basket of the curves' branch holds before it is written
};

// Writes the sample to `path` and returns the path.
std::string WriteSample(const std::string &path, const SampleSpec &spec = {});

// Writes a text file (a scan log, a ".info" file, a file that is not ROOT).
std::string WriteText(const std::string &path, const std::string &text);

// Damages basket `basket` of the curves' branch in a file written by ROOT, as a
// bad disk would: its compressed data no longer starts with a valid header, so
// ROOT cannot read the entries it holds. Returns those entries, first and count.
std::pair<long long, long long> DamageBasket(const std::string &path, int basket, const std::string &branch = "rchist");

// Writes <layout>.root in `dir` for every layout asked, with the plain ROOT
// macro of tests/macros (a fitting stage elsewhere, ROOT's defaults), in one ROOT.
void WriteForeign(const std::string &dir, int nx, int ny, int nbins, const std::vector<std::string> &layouts);

// What Normalize left on a file of WriteForeign (an angle scale of 0.3), with
// `readers` readers (0: on the calling thread): its return, what it said on
// standard error, the whole-crystal curve and the bins of the eight maps.
struct ForeignPass {
   int rc = -1;
   std::string err;
   std::vector<double> curve, maps;
};
ForeignPass NormalizeForeign(const std::string &path, int readers);

// Runs `call` (a macro file and its arguments, "macro.C(\"a\")") with root in
// a real window on a virtual X screen, in directory `dir`; returns what it
// printed, or "" when there is no Xvfb or its server did not come up.
std::string RunInWindow(const std::string &dir, const std::string &call);

// Remembers which watched objects were deleted. ROOT tells every object on its
// list of cleanups when an object that must be cleaned up goes.
class Deletions {
public:
   Deletions();
   ~Deletions();
   // Watches obj from now on.
   void Watch(TObject *obj);
   bool Deleted(const TObject *obj) const;

private:
   class Watcher;
   std::unique_ptr<Watcher> fWatcher;
};

class TCutG;
class mirovan;

// A graphical cut through `points`, as the canvas toolbar makes one.
std::unique_ptr<TCutG> MakeCut(const char *name, const std::vector<std::pair<double, double>> &points);

// An analysis object on a sample of nx x ny pixels written to `path`, whose
// pixels all pass the quality cut but those `rejected` names (hbase 0), with
// the maps converted by Normalize at 2 urad a step.
std::unique_ptr<mirovan> OpenConverted(const std::string &path, int nx, int ny,
                                       const std::function<bool(int ix, int iy)> &rejected);

// Readers on ROOT's thread pool (implicit multithreading with n threads; off
// for 0), for the life of the object.
struct Readers {
   explicit Readers(int n);
   ~Readers();
};

// Base fixture: a private working directory per test, no canvases left over,
// and the library's static state cleared so that test order does not matter.
class MirovanTest : public testing::Test {
protected:
   void SetUp() override;
   void TearDown() override;
   // A path inside this test's working directory.
   std::string Path(const std::string &name) const;

   std::string fDir;
};

class mirovan;

// An analysis object on the default sample, for operations that work on maps
// made by the test itself; the current directory is gROOT's again afterwards.
class AnalysisTest : public MirovanTest {
protected:
   void SetUp() override;
   void TearDown() override;

   std::unique_ptr<mirovan> fAna;
};

#endif
