// The analysis file that mirovan reads, and its scan log, as rcsim and rcfit
// write them:
//   STEM.root      tree "rctree", branch "rchist": one TH1D of nsteps bins over
//                  0 .. nsteps per pixel, entry (iy - 1) * nx + (ix - 1); the
//                  eight maps hbase ... hpeak, nx x ny bins over 0 .. nx and
//                  0 .. ny (pixel units), angles in rocking steps;
//   STEM.log       a scan log in the SPEC convention;
//   STEM.log.info  its companion, one line per scan, the step in field 12.
// With SetGeometry, STEM.root also records the camera's geometry that the
// analysis must use, as four top-level objects any ROOT session can read:
//   TParameter<double> "pixelwidth"       a pixel's width on the sample, um
//   TParameter<double> "pixelheight"      a pixel's height on the sample, um
//   TParameter<double> "dispersionslope"  urad/mm along the rows, 0 = none
//   TNamed "geometrysource"               its title: where the numbers came from
// e.g. file->Get<TParameter<double>>("pixelwidth")->GetVal(). Without
// SetGeometry none of them is written.
// The map values wait in an unnamed scratch file beside the output until the
// last block; while its curves are written, the maps are built, streamed and
// compressed a few at a time on threads of their own (as many as the
// writers, within a bound on memory), and Commit() writes them in their
// order, so that memory does not grow with the number of rows beyond a few
// maps.
// Everything is written under temporary names beside the final ones and
// renamed only by Commit(), so that a run that fails leaves no partial output
// (and an older output as it was); the destructor removes what is left.
// The three files go in as one set: from Open() to the end a lock on the stem
// (STEM.lock, flock) keeps a second writer out, and Commit() sets an older
// set aside before the renames and puts it back when one of them fails.
// While the renames run, the lock file records the new files, so that renames
// cut short (SIGKILL, a crash) are settled by the next run of the stem into
// one whole set: the new one when all of it was in place, else the older one.
#ifndef MIROVAN_TANALYSISFILE_H
#define MIROVAN_TANALYSISFILE_H

#include "TBlockFit.h"
#include "TScratchFile.h"

#include "TString.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class TFile;
class TH1D;
class TH2D;
class TMemFile;
class TTree;

class TAnalysisFile {
public:
   TAnalysisFile(const TString &stem, int nx, int ny, int nsteps);
   ~TAnalysisFile();

   // Creates the directory of STEM when it is missing; the directories made,
   // top first, into `created` when given.
   static bool MakeDirectory(const TString &stem, TString &error, std::vector<TString> *created = nullptr);
   // Removes the directories MakeDirectory() created, deepest first, as long
   // as they are empty: what a run that failed does (Open() does it itself).
   static void RemoveDirectories(const std::vector<TString> &created);
   // The directory of STEM, where scratch files go too.
   static TString Directory(const TString &stem);
   // Files that the output must never replace (the program's inputs): an
   // output path that is one of them, the same file by device and inode, is
   // an error of Open() and Commit(), with or without `overwrite`.
   void SetInputs(const std::vector<TString> &files) { fInputs = files; }
   // Takes the lock on the stem, creates the output directory when it is
   // missing and opens the temporary ROOT file and the scratch file. Without
   // `overwrite` an existing output is an error, at Open() and again at Commit().
   bool Open(bool overwrite);
   // What Open() found worth saying: temporary files of runs that ended
   // without their clean-up (removed when their process is gone).
   const std::vector<TString> &GetNotices() const { return fNotices; }
   // ROOT's record of the tree itself, built on the calling thread (the one
   // that ends the run), in a tree written to memory: what Commit() would
   // otherwise wait for. Optional, after Open().
   void WarmUpTree() const;
   // The pixel curves of a fitted block into the tree, their values into the maps.
   bool Append(const TBlockFit::TBlock &b);
   // Curves of a block are streamed and compressed by up to n threads, each
   // into a memory file of its own, whose baskets are then copied into the
   // tree as they are, in entry order: the same entries as from one thread.
   // Needs ROOT::EnableThreadSafety(); call before the first Append(). Default 1.
   void SetWriters(int n) { fWriters = n < 1 ? 1 : n; }
   // Lends the calling thread to the block being appended: it writes parts of
   // its curves until none is left, then returns at once (also when no block
   // is being appended); the parts it wrote. For threads that are done with
   // their own work while Append() runs, such as the fit's workers; safe from
   // any thread.
   int Help();
   // The compression of the output file: ZSTD at its fastest level (see the
   // README for the figures behind the choice).
   static int Compression();
   // The text of STEM.log and STEM.log.info.
   void SetLog(const TString &log, const TString &info);
   // A record of how the maps were made, written beside them as a TNamed
   // (name, text): "rcmodel", "rcnoise".
   void AddRecord(const char *name, const TString &text) { fRecords.emplace_back(name, text); }
   // The records of a run's fit: "rcmodel" (the background model, "flat" or
   // "linear"), "rcnoise" (TNoiseModel::Encode()) and "rccontrast".
   void RecordFit(const TBlockFit &fit);
   // The camera's geometry to record: width and height of a pixel on the
   // sample in um, the dispersion slope in urad/mm (0 = none), and a short
   // text of where the numbers came from.
   void SetGeometry(double width, double height, double slope, const TString &source);
   // Writes maps and tree, closes, and renames the three files into place.
   bool Commit();
   // From now until Commit() or the end of this object, SIGINT, SIGTERM,
   // SIGHUP, SIGPIPE and SIGXFSZ remove the temporary files, the lock and the
   // directories Open() created before they end the program as they would
   // have, so that an interrupted run leaves nothing behind; a signal that
   // the program was started with ignored stays ignored. The handler only
   // unlinks: it never closes the ROOT file, which would write. For
   // programs; one file at a time.
   void RemoveOnSignals();
   // The same clean-up at once, for a program that ends without unwinding
   // (std::terminate); safe wherever a signal handler is.
   static void RemoveLeftovers();

   // What went wrong, as "PATH: what".
   const TString &GetError() const { return fError; }
   TString GetName(const char *ext) const { return fStem + ext; }

   // Lines of the scan log and its companion, in the forms mirovan reads:
   // "#S N  TYPE  MOTOR START END  INTERVALS TIME" and
   // "scan N TYPE MOTOR START END INTERVALS TIME DATE CLOCK step_deg = STEP images POINTS".
   static TString ScanHeader(int scan, const char *type, const char *motor, double start, double end, int intervals,
                             double time);
   static TString InfoLine(int scan, const char *type, const char *motor, double start, double end, int intervals,
                           double time, const char *date, const char *clock);
   static const char *InfoTitle();

   // A file by device and inode.
   struct TFileId {
      unsigned long long fDev = 0, fIno = 0;
   };

private:
   bool Fail(const TString &path, const TString &what);
   // Open's and Commit's own steps: the checks and the lock; the renames.
   bool Claim();
   bool Publish();
   bool SameAsInput(const TString &path, TString &input) const;
   // The lock file's record of this run; settling renames that stopped half way.
   bool Mark(const TString &record);
   bool Settle(int pid, const TFileId *ids, TString &notice);
   TString Leftover(const char *ext, int pid, const char *suffix) const;
   void FindLeftovers();
   void Release();
   // Why writing `path` failed, in the system's words when it can be told.
   TString WriteReason(const TString &path) const;
   bool WriteText(const TString &path, const TString &text);
   bool WriteMaps();
   // The maps built ahead, on a thread of their own, while the last block's
   // curves are written: from the scratch file and that block's values.
   struct TAhead {
      int fRow0 = 0;
      std::vector<double> fValues; // the last block's
      std::vector<std::unique_ptr<TMemFile>> fMaps; // maps 0 .. size() - 1
      std::thread fThread;
   };
   void BuildAhead(const TBlockFit::TBlock &last);
   // Maps k0 .. k0 + n - 1 (or to the last) into memory files of their own,
   // a few at once, the last block's rows from `last` when given; false with
   // the reason in `why`.
   bool BuildMaps(int k0, int n, const TAhead *last, std::vector<std::unique_ptr<TMemFile>> &memory,
                  TString &why) const;
   // How many maps are built at once.
   int MapBatch() const;
   void StartWriteBack();
   // Map k from its values (released once used), written into a memory file of its own.
   void BuildMap(int k, std::vector<double> &values, std::unique_ptr<TMemFile> &memory) const;
   void WriteGeometry();
   TString Temporary(const char *ext) const;
   // A block's curves, streamed and compressed by a writer thread into a memory file.
   struct TPart {
      std::unique_ptr<TMemFile> fMemory;
      TTree *fTree = nullptr; // belongs to fMemory
      TH1D *fCurve = nullptr;
      bool fOk = true;
   };
   // The parts of a block being appended, handed out in turn to its writers
   // and to those that help.
   struct TWork {
      const TBlockFit::TBlock *fBlock = nullptr;
      std::vector<TPart> fParts;
      std::atomic<int> fNext{0};
      int fDone = 0; // under fLock
      std::mutex fLock;
      std::condition_variable fAllDone;
   };
   bool AppendInParts(const TBlockFit::TBlock &b, int writers);
   // Writes the next part of `w` not yet taken; false when none was left.
   bool WritePart(TWork &w) const;
   // Writes parts of `w` until none is left; how many.
   int WriteParts(TWork &w) const;
   // The parts of the block before, copied into the tree on a thread of their own.
   bool CopyParts();
   // Waits for that copy; false when it failed.
   bool Copied();
   // The tree is made on a thread of its own while the run starts (see Open()),
   // and a block's parts are copied while the next one is written: everything
   // else that touches the file waits for both here first.
   void Ready();
   void RemoveTemporaries();

   TString fStem, fError, fLog, fInfo;
   struct TGeometry {
      double fWidth, fHeight, fSlope;
      TString fSource;
   };
   std::unique_ptr<TGeometry> fGeometry; // null: nothing recorded
   int fNx, fNy, fNsteps;
   std::vector<double> fCentres; // the curves' bin centres
   int fWriters = 1;
   std::unique_ptr<TFile> fFile;
   TTree *fTree = nullptr; // owned by fFile
   TH1D *fCurve = nullptr; // the branch holds the address of this pointer
   std::thread fStart;     // makes the tree and ROOT's records of what Commit writes
   std::thread fCopier;    // copies fCopying into the tree
   std::vector<TPart> fCopying;
   std::mutex fWorkLock;
   std::shared_ptr<TWork> fWork; // the block being appended, under fWorkLock
   bool fCopyOk = true;
   TScratchFile fMaps;            // kNmaps planes of nx x ny values, row by row from row 1
   mutable std::mutex fMapsLock;  // fMaps, between Append() and the maps built ahead
   TAhead fAhead;
   std::vector<double> fMapRow;   // one row of one map
   bool fCommitted = false, fArmed = false, fOverwrite = false;
   bool fUnsettled = false; // renames that could not be settled: the lock file keeps their record
   int fLock = -1;                     // the descriptor holding the lock on STEM.lock
   std::vector<TString> fInputs, fNotices, fMadeDirs;
   std::vector<std::pair<TString, TString>> fRecords;
};

#endif
