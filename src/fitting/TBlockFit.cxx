#include "TBlockFit.h"

#include "TVirtualFitter.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

namespace {

// Does `work` while `other` runs, then joins `other`, also when `work` throws.
template <typename Work>
void Beside(std::thread &other, const Work &work)
{
   try {
      work();
   } catch (...) {
      if (other.joinable())
         other.join();
      throw;
   }
   if (other.joinable())
      other.join();
}

} // namespace

TBlockFit::TBlockFit(int nx, int ny, int nsteps, int blockRows, int threads, bool variance)
   : fNx(nx), fNy(ny), fNsteps(nsteps), fBlockRows(std::max(1, std::min(blockRows, ny))),
     fThreads(std::max(1, threads)), fVariance(variance)
{
}

std::vector<std::pair<int, int>> TBlockFit::SampleRows(int ny)
{
   if (ny <= 16)
      return {{1, ny}};
   // Two runs of 8 rows, about a third and two thirds up: two reads, which
   // storage in bands of rows serves from a band or two each.
   std::vector<std::pair<int, int>> runs;
   for (int k = 1; k <= 2; ++k)
      runs.emplace_back(std::max(1, std::min(ny - 7, static_cast<int>(static_cast<long>(ny) * k / 3) - 3)), 8);
   return runs;
}

bool TBlockFit::ReadSample(const Fill &fill, std::vector<double> &sample, int &curves)
{
   curves = 0;
   for (const auto &run : SampleRows(fNy)) {
      TBlock b;
      b.fRow0 = run.first;
      b.fRows = run.second;
      b.fCounts.resize(static_cast<std::size_t>(run.second) * fNx * fNsteps);
      if (fVariance)
         b.fVariance.resize(b.fCounts.size());
      if (!fill(b))
         return false;
      sample.insert(sample.end(), b.fCounts.begin(), b.fCounts.end());
      curves += run.second * fNx;
   }
   return true;
}

void TBlockFit::MakeFits(const std::vector<double> &sample, int curves)
{
   fNoise = TNoiseModel::Estimate(curves, fNsteps, sample.data(), fGain, fVariance);
   fFits.clear();
   fFits.reserve(fThreads);
   for (int i = 0; i < fThreads; ++i) {
      fFits.emplace_back(fNsteps);
      fFits.back().SetModel(fModel);
      fFits.back().SetContrast(fContrast);
      fFits.back().SetNoise(fNoise);
   }
}

void TBlockFit::FitBlock(TBlock &b)
{
   const int pixels = b.fRows * fNx;
   // Pixels are handed out in small runs rather than whole rows, so that the
   // workers finish a block together even when it has fewer rows than workers.
   const int run = 16;
   std::atomic<int> next(0);
   std::atomic<long> minuit2(0);
   auto work = [&](TPixelFit &fit) {
      for (int p0 = next.fetch_add(run); p0 < pixels; p0 = next.fetch_add(run)) {
         for (int p = p0; p < std::min(pixels, p0 + run); ++p) {
            const std::size_t at = static_cast<std::size_t>(p) * fNsteps;
            const double *variance = b.fVariance.empty() ? nullptr : &b.fVariance[at];
            b.fOutcome[p] = fit.Fit(&b.fCounts[at], &b.fValues[static_cast<std::size_t>(p) * TPixelFit::kNmaps],
                                    variance);
            if (fit.UsedMinuit2())
               minuit2.fetch_add(1, std::memory_order_relaxed);
         }
      }
      if (fHelp)
         fHelp();
      // ROOT keeps the last fit of every thread for TVirtualFitter::GetFitter();
      // this thread ends here, so let it go.
      TVirtualFitter *last = TVirtualFitter::GetFitter();
      TVirtualFitter::SetFitter(nullptr);
      delete last;
   };
   std::vector<std::thread> workers;
   for (TPixelFit &fit : fFits)
      workers.emplace_back(work, std::ref(fit));
   for (std::thread &w : workers)
      w.join();
   fMinuit2 += minuit2;
}

bool TBlockFit::Run(const Fill &fill, const Take &take, const Progress &progress,
                    const std::function<void()> &meanwhile)
{
   const int blocks = (fNy + fBlockRows - 1) / fBlockRows;
   // Each block's memory is taken by the thread that fills it first: a block
   // is some 80 MB, whose pages would otherwise be cleared one block after
   // another before the first read.
   TBlock ring[3];
   auto size = [this](TBlock &b) {
      const std::size_t pixels = static_cast<std::size_t>(fBlockRows) * fNx;
      b.fCounts.resize(pixels * fNsteps);
      if (fVariance)
         b.fVariance.resize(pixels * fNsteps);
      b.fValues.resize(pixels * TPixelFit::kNmaps);
      b.fOutcome.resize(pixels);
   };
   // Fills block s on a thread of its own; an allocation failure is kept in `lost`.
   auto startFill = [&](int s, bool &filled, std::exception_ptr &lost) {
      TBlock &b = ring[s % 3];
      b.fRow0 = 1 + s * fBlockRows;
      b.fRows = std::min(fBlockRows, fNy - s * fBlockRows);
      return std::thread([&] {
         try {
            size(b);
         } catch (...) { // out of memory: rethrown below, on the calling thread
            lost = std::current_exception();
            return;
         }
         filled = fill(b);
      });
   };
   // Step s fills block s, fits block s - 1 and takes block s - 2, all at once.
   auto step = [&](int s) {
      bool filled = true, taken = true;
      std::exception_ptr lost;
      std::thread filler;
      if (s < blocks)
         filler = startFill(s, filled, lost);
      std::thread fitter;
      if (s >= 1 && s - 1 < blocks)
         fitter = std::thread([&] { FitBlock(ring[(s - 1) % 3]); });
      if (s >= 2) {
         const TBlock &b = ring[(s - 2) % 3];
         taken = take(b);
         for (int p = 0; p < b.fRows * fNx; ++p)
            ++fCount[b.fOutcome[p]];
         if (progress)
            progress(b.fRow0 + b.fRows - 1);
      }
      if (filler.joinable())
         filler.join();
      if (fitter.joinable())
         fitter.join();
      if (lost)
         std::rethrow_exception(lost);
      return filled && taken;
   };
   // The start, on a thread of its own while the calling thread does its
   // `meanwhile`: the noise sample is read, then the first block while the
   // noise model is found, then the second block while the first is fitted.
   // None of it waits for the calling thread, whose first take is block 0's.
   bool started = false;
   std::exception_ptr lost;
   auto start = [&] {
      try {
         // The first block's memory is taken while the sample is read.
         std::exception_ptr sizeLost;
         std::thread sizer([&] {
            try {
               size(ring[0]);
            } catch (...) {
               sizeLost = std::current_exception();
            }
         });
         std::vector<double> sample;
         int curves = 0;
         bool sampled = false;
         Beside(sizer, [&] { sampled = ReadSample(fill, sample, curves); });
         if (sizeLost)
            std::rethrow_exception(sizeLost);
         if (!sampled)
            return;
         bool filled = true;
         std::exception_ptr fillLost;
         std::thread first = startFill(0, filled, fillLost);
         Beside(first, [&] { MakeFits(sample, curves); });
         if (fillLost)
            std::rethrow_exception(fillLost);
         started = filled && step(1);
      } catch (...) { // rethrown below, on the calling thread
         lost = std::current_exception();
      }
   };
   std::thread starter;
   try {
      starter = std::thread(start);
   } catch (const std::system_error &) {
      start();
   }
   Beside(starter, [&] {
      if (meanwhile)
         meanwhile();
   });
   if (lost)
      std::rethrow_exception(lost);
   if (!started)
      return false;
   for (int s = 2; s < blocks + 2; ++s)
      if (!step(s))
         return false;
   return true;
}

TString TBlockFit::Summary() const
{
   long all = 0;
   for (long c : fCount)
      all += c;
   return TString::Format("%ld pixels: %ld fitted, %ld without a peak, %ld below contrast, %ld not resolved, %ld "
                          "failed, %ld unphysical",
                          all, fCount[TPixelFit::kFitted], fCount[TPixelFit::kNoPeak],
                          fCount[TPixelFit::kBelowContrast], fCount[TPixelFit::kNotResolved],
                          fCount[TPixelFit::kFailed], fCount[TPixelFit::kUnphysical]);
}
