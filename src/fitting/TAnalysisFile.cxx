#include "TAnalysisFile.h"

#include "Compression.h"
#include "TAxis.h"
#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TKey.h"
#include "TMemFile.h"
#include "TNamed.h"
#include "TParameter.h"
#include "TSystem.h"
#include "TTree.h"
#include "TVirtualMutex.h"
#include "TVirtualStreamerInfo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
const char *const kExtensions[3] = {".root", ".log", ".log.info"};

// A part of a block takes at least this many curves: fewer are not worth a
// memory file of their own.
const int kPartCurves = 1024;

// The tree's baskets: measured against 32 and 512 kB on rcsim's 200-step counts,
// 128 kB write a 7 % smaller file that the library reads 10-20 % faster (ZSTD
// unpacks a quarter as many baskets), and a curve is still fetched from the
// tree in a fraction of a millisecond.
const int kBasketBytes = 128000;

// The memory that the maps being built at once may take (each holds its
// values, its TH2D and its streamed and compressed bytes: four planes).
const double kMapMemory = 256.0 * 1024 * 1024;

// The tree of curves in `dir`: one TH1D branch, which reads the curve at the
// address kept in `curve`.
TTree *NewCurveTree(TDirectory *dir, TH1D *&curve, int nsteps)
{
   TTree *tree = new TTree("rctree", "pixel rocking curves", 99, dir);
   curve = new TH1D("rchist", "pixel rocking curve", nsteps, 0, nsteps);
   curve->SetDirectory(nullptr);
   tree->Branch("rchist", &curve, kBasketBytes);
   return tree;
}

// ROOT builds its record of a class's layout, with the interpreter's help,
// the first time it writes an object of the class: for the tree's branch, the
// maps and the file's list of records, which the first block and Commit()
// would wait for. A small analysis file written in memory while the run
// starts builds them first. Not the tree's own record: built on a thread that
// then ends, it leaves ROOT's per-thread collection proxies behind (the leak
// check of the sanitizer build finds them); WarmUpTree() builds it.
void WarmUp(int nsteps)
{
   TMemFile memory("rcwarmup", "RECREATE", "", TAnalysisFile::Compression());
   TH1D *curve = nullptr;
   TTree *tree = NewCurveTree(&memory, curve, nsteps);
   tree->Fill();
   tree->FlushBaskets();
   TH2D map("hwarmup", "", 2, 0, 2, 2, 0, 2);
   map.SetDirectory(nullptr);
   memory.WriteTObject(&map);
   TNamed named("rcwarmup", "");
   memory.WriteTObject(&named);
   TParameter<double> parameter("rcwarmup", 0);
   memory.WriteTObject(&parameter);
   tree->ResetBranchAddresses();
   delete curve;
   memory.Close();
}

// Pixel p of block b as the tree's curve: its counts, its title, and the
// statistics ResetStats() would give (the same sums in the same order, bin
// errors as sqrt(|content|)), without its per-bin virtual calls, which cost a
// writer thread as much as streaming the curve. A curve with Sumw2 goes
// ROOT's way. `centres` are the curve's bin centres, taken from its axis once.
void SetCurve(TH1D &curve, const TBlockFit::TBlock &b, int nx, int nsteps, std::size_t p, const double *centres)
{
   const double *counts = &b.fCounts[p * nsteps];
   char title[64];
   std::snprintf(title, sizeof(title), "rocking curve of pixel (%d, %d)", static_cast<int>(p % nx) + 1,
                 b.fRow0 + static_cast<int>(p / nx));
   curve.SetTitle(title);
   if (curve.GetSumw2N() > 0) {
      for (int s = 0; s < nsteps; ++s)
         curve.SetBinContent(s + 1, counts[s]);
      curve.ResetStats();
      return;
   }
   double *bins = curve.GetArray();
   double stats[4] = {0, 0, 0, 0};
   for (int s = 0; s < nsteps; ++s) {
      const double w = counts[s], x = centres[s], err = std::abs(std::sqrt(std::abs(w)));
      bins[s + 1] = w;
      stats[0] += w;
      stats[1] += err * err;
      stats[2] += w * x;
      stats[3] += w * x * x;
   }
   curve.PutStats(stats);
   curve.SetEntries(stats[0]); // as ResetStats: the sum of weights, sign kept
}

} // namespace

TAnalysisFile::TAnalysisFile(const TString &stem, int nx, int ny, int nsteps)
   : fStem(stem), fNx(nx), fNy(ny), fNsteps(nsteps)
{
   const TAxis axis(nsteps, 0, nsteps); // the curves' own (NewCurveTree)
   fCentres.resize(nsteps);
   for (int s = 0; s < nsteps; ++s)
      fCentres[s] = axis.GetBinCenter(s + 1);
}

TAnalysisFile::~TAnalysisFile()
{
   if (fAhead.fThread.joinable())
      fAhead.fThread.join();
   Ready();
   if (!fCommitted)
      RemoveTemporaries();
   Release();
   delete fCurve;
}

bool TAnalysisFile::Fail(const TString &path, const TString &what)
{
   fError = path + ": " + what;
   return false;
}

TString TAnalysisFile::Temporary(const char *ext) const
{
   return TString::Format("%s%s.%d.part", fStem.Data(), ext, gSystem->GetPid());
}

TString TAnalysisFile::Directory(const TString &stem)
{
   // The directory by hand: TSystem::GetDirName takes a one-letter first
   // component ("s/demo") for a drive and answers ".".
   const Ssiz_t slash = stem.Last('/');
   return slash < 0 ? TString(".") : slash == 0 ? TString("/") : TString(stem(0, slash));
}

bool TAnalysisFile::Open(bool overwrite)
{
   fOverwrite = overwrite;
   if (!Claim())
      return false;

   // Room for what the run writes beside the output, checked before it
   // starts rather than found missing at the end: the maps' scratch file, and
   // the tree at the least it has taken (a tenth of its curves' doubles, on
   // whole-number counts).
   const double pixels = static_cast<double>(fNx) * fNy;
   const double needed = 8.0 * pixels * (TPixelFit::kNmaps + 0.1 * fNsteps);
   struct statvfs fs;
   if (::statvfs(Directory(fStem), &fs) == 0) {
      const double free = static_cast<double>(fs.f_bavail) * fs.f_frsize;
      if (free < needed)
         return Fail(GetName(".root"),
                     TString::Format("no room for the output: it takes at least %.1f MB, and %s has %.1f MB free: %s",
                                     needed / 1048576.0, Directory(fStem).Data(), free / 1048576.0,
                                     std::strerror(ENOSPC)));
   }

   const TString name = Temporary(".root");
   // The file by its class rather than TFile::Open: a local file needs none of
   // the plugin handlers that TFile::Open looks up first (60-70 ms of a run).
   fFile.reset(new TFile(name, "RECREATE", "", Compression()));
   if (!fFile || fFile->IsZombie()) {
      fFile.reset();
      return Fail(GetName(".root"), "cannot be written: " + WriteReason(name));
   }
   fFile->cd();
   if (!fMaps.Open(Directory(fStem)))
      return Fail(GetName(".root"), "no room for the maps beside it: " + fMaps.GetError());
   fMapRow.resize(fNx);
   // The tree and ROOT's records while the first rows are read: nothing else
   // touches the file until Ready().
   auto start = [this] {
      fTree = NewCurveTree(fFile.get(), fCurve, fNsteps);
      WarmUp(fNsteps);
   };
   try {
      fStart = std::thread(start);
   } catch (const std::system_error &) {
      start();
   }
   return true;
}

void TAnalysisFile::WarmUpTree() const
{
   TDirectory::TContext keep; // the memory file becomes the current directory, and leaves gROOT when closed
   TMemFile memory("rctreewarmup", "RECREATE", "", Compression());
   TH1D *curve = nullptr;
   TTree *tree = NewCurveTree(&memory, curve, fNsteps);
   memory.WriteTObject(tree);
   tree->ResetBranchAddresses();
   delete curve;
   memory.Close();
}

void TAnalysisFile::Ready()
{
   if (fStart.joinable())
      fStart.join();
   Copied();
}

int TAnalysisFile::Compression()
{
   return ROOT::RCompressionSetting::EAlgorithm::kZSTD * 100 + 1;
}

bool TAnalysisFile::WritePart(TWork &work) const
{
   const int k = work.fNext.fetch_add(1);
   const int parts = static_cast<int>(work.fParts.size());
   if (k >= parts)
      return false;
   const TBlockFit::TBlock &b = *work.fBlock;
   const std::size_t pixels = static_cast<std::size_t>(b.fRows) * fNx;
   TPart &w = work.fParts[k];
   {
      TDirectory::TContext keep; // the memory file would become this thread's directory
      try {
         w.fMemory = std::make_unique<TMemFile>(TString::Format("rcpart%d", k), "RECREATE", "", Compression());
         w.fTree = NewCurveTree(w.fMemory.get(), w.fCurve, fNsteps);
         w.fTree->SetAutoFlush(0);
         w.fTree->SetAutoSave(0);
         for (std::size_t p = pixels * k / parts; p < pixels * (k + 1) / parts && w.fOk; ++p) {
            SetCurve(*w.fCurve, b, fNx, fNsteps, p, fCentres.data());
            w.fOk = w.fTree->Fill() > 0;
         }
         w.fOk = w.fOk && w.fTree->FlushBaskets() >= 0;
         w.fMemory->WriteStreamerInfo(); // the copy below reads it
      } catch (const std::bad_alloc &) {
         w.fOk = false;
      }
   }
   std::lock_guard<std::mutex> done(work.fLock);
   if (++work.fDone == parts)
      work.fAllDone.notify_all();
   return true;
}

int TAnalysisFile::WriteParts(TWork &work) const
{
   int written = 0;
   while (WritePart(work))
      ++written;
   return written;
}

int TAnalysisFile::Help()
{
   std::shared_ptr<TWork> work;
   {
      std::lock_guard<std::mutex> lock(fWorkLock);
      work = fWork;
   }
   return work ? WriteParts(*work) : 0;
}

bool TAnalysisFile::AppendInParts(const TBlockFit::TBlock &b, int writers)
{
   const std::size_t pixels = static_cast<std::size_t>(b.fRows) * fNx;
   auto work = std::make_shared<TWork>();
   work->fBlock = &b;
   // Twice as many parts as writers, so that threads lent by Help() find some.
   const int parts = std::max(writers, static_cast<int>(std::min<std::size_t>(2 * writers, pixels / kPartCurves)));
   work->fParts.resize(parts);
   {
      std::lock_guard<std::mutex> lock(fWorkLock);
      fWork = work;
   }
   // The calling thread is one of the writers; one that cannot be started
   // leaves its parts to the others.
   auto write = [this, work] { WriteParts(*work); };
   std::vector<std::thread> threads;
   for (int k = 1; k < writers; ++k) {
      try {
         threads.emplace_back(write);
      } catch (const std::system_error &) {
         break;
      }
   }
   write();
   for (std::thread &t : threads)
      t.join();
   {
      // Parts taken by helpers may still be written.
      std::unique_lock<std::mutex> done(work->fLock);
      work->fAllDone.wait(done, [&] { return work->fDone == parts; });
   }
   {
      std::lock_guard<std::mutex> lock(fWorkLock);
      fWork.reset();
   }
   // The block before goes into the file first; then this one, while the
   // next block is written into memory files.
   if (!Copied())
      return false;
   fCopying = std::move(work->fParts);
   auto copy = [this] { fCopyOk = CopyParts(); };
   try {
      fCopier = std::thread(copy);
   } catch (const std::system_error &) {
      copy();
      return fCopyOk;
   }
   return true; // the copy's outcome comes with the next block, or Commit()
}

bool TAnalysisFile::CopyParts()
{
   bool ok = true;
   TDirectory::TContext here(fFile.get());
   for (TPart &w : fCopying) {
      // The compressed baskets, copied as they are.
      // A file that failed a write is no longer writable: the error says why.
      const Long64_t before = fTree->GetEntries();
      ok = ok && w.fOk && fFile->IsWritable() && !fFile->TestBit(TFile::kWriteError) &&
           fTree->CopyEntries(w.fTree, -1, "fast") >= 0 &&
           fTree->GetEntries() == before + w.fTree->GetEntries();
      w.fTree->ResetBranchAddresses();
      delete w.fCurve;
      w.fMemory->Close();
   }
   fCopying.clear();
   StartWriteBack(); // this block's baskets on their way to the disk now, rather than at Close()
   return ok && !fFile->TestBit(TFile::kWriteError);
}

bool TAnalysisFile::Copied()
{
   if (fCopier.joinable())
      fCopier.join();
   return fCopyOk;
}

bool TAnalysisFile::Append(const TBlockFit::TBlock &b)
{
   Ready();
   // The maps are built while the last block's curves are written, when ROOT
   // is made safe for threads (else by Commit()).
   if (b.fRow0 + b.fRows - 1 == fNy && gGlobalMutex && !fAhead.fThread.joinable() && fAhead.fMaps.empty())
      BuildAhead(b);
   const int pixels = b.fRows * fNx;
   const int writers = std::min(fWriters, std::max(1, pixels / kPartCurves));
   if (fWriters > 1) {
      // Every block through memory files, so that the tree's own write basket stays empty.
      if (!AppendInParts(b, writers))
         return Fail(GetName(".root"), "writing the pixel curves failed: " + WriteReason(Temporary(".root")));
   } else {
      for (int p = 0; p < pixels; ++p) {
         SetCurve(*fCurve, b, fNx, fNsteps, p, fCentres.data());
         if (fTree->Fill() < 0 || fFile->TestBit(TFile::kWriteError))
            return Fail(GetName(".root"), "writing the pixel curves failed: " + WriteReason(Temporary(".root")));
      }
   }
   std::lock_guard<std::mutex> lock(fMapsLock);
   for (int r = 0; r < b.fRows; ++r) {
      const int iy = b.fRow0 + r;
      // The row's values, map by map, into the planes of the scratch file.
      for (int k = 0; k < TPixelFit::kNmaps; ++k) {
         const double *values = &b.fValues[static_cast<std::size_t>(r) * fNx * TPixelFit::kNmaps + k];
         for (int ix = 0; ix < fNx; ++ix)
            fMapRow[ix] = values[static_cast<std::size_t>(ix) * TPixelFit::kNmaps];
         const std::int64_t at = ((static_cast<std::int64_t>(k) * fNy + (iy - 1)) * fNx) * sizeof(double);
         if (!fMaps.Write(fMapRow.data(), fNx * sizeof(double), at)) {
            // The block's curves went first, and say first why they could not.
            if (!Copied())
               return Fail(GetName(".root"), "writing the pixel curves failed: " + WriteReason(Temporary(".root")));
            return Fail(GetName(".root"), "keeping the maps failed: " + fMaps.GetError());
         }
      }
   }
   StartWriteBack();
   return true;
}

void TAnalysisFile::StartWriteBack()
{
#ifdef SYNC_FILE_RANGE_WRITE
   // ROOT's Close() ends with an fsync, which would wait for all of the file
   // at once: its pages go to the disk block by block instead, without
   // waiting. Only a hint, so its result is not needed.
   sync_file_range(fFile->GetFd(), 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void TAnalysisFile::SetLog(const TString &log, const TString &info)
{
   fLog = log;
   fInfo = info;
}

void TAnalysisFile::RecordFit(const TBlockFit &fit)
{
   AddRecord("rcmodel", TCurveFit::ModelName(fit.GetModel()));
   AddRecord("rcnoise", fit.GetNoise().Encode().c_str());
   AddRecord("rccontrast", TString::Format("%.17g", fit.GetContrast()));
}

void TAnalysisFile::SetGeometry(double width, double height, double slope, const TString &source)
{
   fGeometry.reset(new TGeometry{width, height, slope, source});
}

void TAnalysisFile::WriteGeometry()
{
   if (!fGeometry)
      return;
   TParameter<double>("pixelwidth", fGeometry->fWidth).Write();
   TParameter<double>("pixelheight", fGeometry->fHeight).Write();
   TParameter<double>("dispersionslope", fGeometry->fSlope).Write();
   TNamed("geometrysource", fGeometry->fSource.Data()).Write();
}

bool TAnalysisFile::WriteText(const TString &path, const TString &text)
{
   std::ofstream out(path.Data());
   out << text;
   out.close();
   return static_cast<bool>(out);
}

bool TAnalysisFile::BuildMaps(int k0, int n, const TAhead *last, std::vector<std::unique_ptr<TMemFile>> &memory,
                              TString &why) const
{
   // A few maps at once, each filled, streamed and compressed into a memory
   // file of its own on its own thread. The rows before the last block's come
   // from the scratch file; the last block's, when given, from its values.
   n = std::min(n, static_cast<int>(TPixelFit::kNmaps) - k0);
   const std::size_t plane = static_cast<std::size_t>(fNx) * fNy;
   const std::size_t kept = last ? static_cast<std::size_t>(last->fRow0 - 1) * fNx : plane;
   std::vector<std::vector<double>> values(n);
   for (int i = 0; i < n; ++i) {
      values[i].resize(plane);
      std::lock_guard<std::mutex> lock(fMapsLock);
      if (kept > 0 && !fMaps.Read(values[i].data(), kept * sizeof(double),
                                  static_cast<std::int64_t>(k0 + i) * plane * sizeof(double))) {
         why = "reading back the maps failed: " + fMaps.GetError();
         return false;
      }
      if (last)
         for (std::size_t p = kept; p < plane; ++p)
            values[i][p] = last->fValues[(p - kept) * TPixelFit::kNmaps + k0 + i];
   }
   memory.clear();
   memory.resize(n);
   std::vector<char> built(n, 0);
   auto build = [&](int i) noexcept {
      try {
         BuildMap(k0 + i, values[i], memory[i]);
         built[i] = 1;
      } catch (const std::bad_alloc &) {
      }
   };
   std::vector<std::thread> builders;
   for (int i = 1; i < n; ++i) {
      try {
         builders.emplace_back(build, i);
      } catch (const std::system_error &) {
         build(i);
      }
   }
   build(0);
   for (std::thread &b : builders)
      b.join();
   if (std::find(built.begin(), built.end(), 0) != built.end()) {
      why = "building the maps failed: out of memory";
      return false;
   }
   return true;
}

int TAnalysisFile::MapBatch() const
{
   const double plane = static_cast<double>(fNx) * fNy;
   return std::max(1, std::min({fWriters, static_cast<int>(TPixelFit::kNmaps),
                                static_cast<int>(kMapMemory / (4.0 * sizeof(double) * plane))}));
}

void TAnalysisFile::BuildAhead(const TBlockFit::TBlock &last)
{
   // The last block's values are copied: the block is the caller's again
   // once Append() returns.
   fAhead.fRow0 = last.fRow0;
   fAhead.fValues.assign(last.fValues.begin(),
                         last.fValues.begin() + static_cast<std::size_t>(last.fRows) * fNx * TPixelFit::kNmaps);
   auto ahead = [this] {
      // Batch after batch while what is built stays within the maps' memory;
      // anything that fails is left to WriteMaps(), which says why.
      try {
         std::vector<std::unique_ptr<TMemFile>> memory;
         double held = 0;
         TString why;
         for (int k0 = 0, batch = MapBatch(); k0 < TPixelFit::kNmaps && held < kMapMemory; k0 += batch) {
            if (!BuildMaps(k0, batch, &fAhead, memory, why))
               break;
            for (std::unique_ptr<TMemFile> &m : memory) {
               held += m->GetSize();
               fAhead.fMaps.push_back(std::move(m));
            }
         }
      } catch (const std::bad_alloc &) {
      }
      std::vector<double>().swap(fAhead.fValues);
   };
   try {
      fAhead.fThread = std::thread(ahead);
   } catch (const std::system_error &) { // then WriteMaps() builds them all
      std::vector<double>().swap(fAhead.fValues);
   }
}

bool TAnalysisFile::WriteMaps()
{
   // The maps built ahead first, then the others; their keys are copied into
   // the file as they are, in the maps' order: the same objects as map.Write().
   if (fAhead.fThread.joinable())
      fAhead.fThread.join();
   std::vector<std::unique_ptr<TMemFile>> memory = std::move(fAhead.fMaps);
   int k0 = 0;
   for (;;) {
      for (std::unique_ptr<TMemFile> &m : memory) {
         const TKey *key = static_cast<const TKey *>(m->GetListOfKeys()->First());
         if (!key)
            return Fail(GetName(".root"), "building the maps failed: " + WriteReason(Temporary(".root")));
         fFile->SumBuffer(key->GetObjlen());
         TKey *copy = new TKey(fFile.get(), *key, 0); // the file's list of keys owns it
         copy->WriteFile(0);
         m->Close();
         fFile->cd();
         ++k0;
      }
      if (k0 >= TPixelFit::kNmaps)
         break;
      TString why;
      if (!BuildMaps(k0, MapBatch(), nullptr, memory, why))
         return Fail(GetName(".root"), why);
   }
   // The records of the maps' classes go into the file as map.Write() marks them.
   TH2D::Class()->GetStreamerInfo()->ForceWriteInfo(fFile.get());
   fMaps.Close();
   return true;
}

void TAnalysisFile::BuildMap(int k, std::vector<double> &values, std::unique_ptr<TMemFile> &memory) const
{
   TDirectory::TContext keep; // a memory file becomes the current directory, and leaves gROOT when closed
   TH2D map(TPixelFit::kMapNames[k], TPixelFit::kMapTitles[k], fNx, 0, fNx, fNy, 0, fNy);
   map.SetDirectory(nullptr);
   for (int iy = 1; iy <= fNy; ++iy)
      for (int ix = 1; ix <= fNx; ++ix)
         map.SetBinContent(ix, iy, values[static_cast<std::size_t>(iy - 1) * fNx + (ix - 1)]);
   map.ResetStats();
   std::vector<double>().swap(values);
   memory = std::make_unique<TMemFile>(TString::Format("rcmap%d", k), "RECREATE", "", Compression());
   memory->WriteTObject(&map);
}

bool TAnalysisFile::Commit()
{
   Ready();
   if (!Copied())
      return Fail(GetName(".root"), "writing the pixel curves failed: " + WriteReason(Temporary(".root")));
   fFile->cd();
   if (!WriteMaps())
      return false;
   StartWriteBack();
   for (const auto &r : fRecords)
      TNamed(r.first, r.second).Write();
   WriteGeometry();
   fTree->Write();
   fTree->ResetBranchAddresses();
   fFile->Close();
   const bool failed = fFile->TestBit(TFile::kWriteError);
   fFile.reset();
   fTree = nullptr;
   if (failed)
      return Fail(GetName(".root"), "writing failed: " + WriteReason(Temporary(".root")));
   errno = 0;
   if (!WriteText(Temporary(".log"), fLog))
      return Fail(GetName(".log"), "cannot be written: " + WriteReason(Temporary(".log")));
   if (!WriteText(Temporary(".log.info"), fInfo))
      return Fail(GetName(".log.info"), "cannot be written: " + WriteReason(Temporary(".log.info")));
   return Publish();
}

TString TAnalysisFile::ScanHeader(int scan, const char *type, const char *motor, double start, double end,
                                  int intervals, double time)
{
   return TString::Format("#S %d  %s  %s %.9f %.9f  %d %g", scan, type, motor, start, end, intervals, time);
}

TString TAnalysisFile::InfoLine(int scan, const char *type, const char *motor, double start, double end,
                                int intervals, double time, const char *date, const char *clock)
{
   const double step = intervals > 0 ? (end - start) / intervals : 0;
   return TString::Format("scan %d %s %s %.9f %.9f %d %g %s %s step_deg = %.10g images %d", scan, type, motor, start,
                          end, intervals, time, date, clock, step, intervals + 1);
}

const char *TAnalysisFile::InfoTitle()
{
   return "# scan number type motor start end intervals count_time date time step_deg = step images";
}
