#include "TCurveReader.h"

#include <algorithm>
#include <cstdint>
#include <thread>

namespace {

// raw: frames x rows x nx samples, row 0 at the top of the band; curve k of the
// output is map row k from the bottom of the band; curves of rows k0 .. k1 - 1. Columns go in tiles so that
// the writes of one tile, a point apart, stay in cache across the frames.
template <typename T>
void Regroup(const void *data, int frames, int rows, int nx, int k0, int k1, bool reversed, const double *dark,
             double *counts, double *variance)
{
   const T *raw = static_cast<const T *>(data);
   const int tile = 32;
   for (int k = k0; k < k1; ++k) {
      const int rr = rows - 1 - k;
      for (int c0 = 0; c0 < nx; c0 += tile) {
         const int c1 = std::min(nx, c0 + tile);
         for (int f = 0; f < frames; ++f) {
            const int s = reversed ? frames - 1 - f : f;
            const T *in = raw + (static_cast<std::size_t>(f) * rows + rr) * nx;
            double *out = counts + (static_cast<std::size_t>(k) * nx) * frames + s;
            if (!dark) {
               for (int c = c0; c < c1; ++c)
                  out[static_cast<std::size_t>(c) * frames] = static_cast<double>(in[c]);
               continue;
            }
            double *var = variance + (static_cast<std::size_t>(k) * nx) * frames + s;
            const double *d = dark + static_cast<std::size_t>(rr) * nx;
            for (int c = c0; c < c1; ++c) {
               const double v = static_cast<double>(in[c]);
               out[static_cast<std::size_t>(c) * frames] = v - d[c];
               var[static_cast<std::size_t>(c) * frames] = std::max(v, 1.0);
            }
         }
      }
   }
}

// The mean over frames of frames x n samples, added frame after frame.
template <typename T>
void Average(const void *data, int frames, std::size_t n, double *mean)
{
   const T *raw = static_cast<const T *>(data);
   std::fill(mean, mean + n, 0.0);
   for (int f = 0; f < frames; ++f)
      for (std::size_t i = 0; i < n; ++i)
         mean[i] += static_cast<double>(raw[f * n + i]);
   for (std::size_t i = 0; i < n; ++i)
      mean[i] /= frames;
}

template <template <typename> class F, typename... A>
void BySample(TFrameStack::ESample s, A... args)
{
   switch (s) {
   case TFrameStack::kUInt8: F<std::uint8_t>::Run(args...); break;
   case TFrameStack::kUInt16: F<std::uint16_t>::Run(args...); break;
   case TFrameStack::kUInt32: F<std::uint32_t>::Run(args...); break;
   case TFrameStack::kInt8: F<std::int8_t>::Run(args...); break;
   case TFrameStack::kInt16: F<std::int16_t>::Run(args...); break;
   case TFrameStack::kInt32: F<std::int32_t>::Run(args...); break;
   case TFrameStack::kFloat: F<float>::Run(args...); break;
   case TFrameStack::kDouble: F<double>::Run(args...); break;
   }
}

template <typename T>
struct RegroupAs {
   static void Run(const void *data, int frames, int rows, int nx, int k0, int k1, bool reversed, const double *dark,
                   double *counts, double *variance)
   {
      Regroup<T>(data, frames, rows, nx, k0, k1, reversed, dark, counts, variance);
   }
};

template <typename T>
struct AverageAs {
   static void Run(const void *data, int frames, std::size_t n, double *mean) { Average<T>(data, frames, n, mean); }
};

} // namespace

TCurveReader::TCurveReader(TFrameStack &frames, int x0, int x1, int y0, int y1, bool reversed)
   : fFrames(frames), fX0(x0), fX1(x1), fY0(y0), fY1(y1), fReversed(reversed)
{
}

bool TCurveReader::SetDark(TFrameStack &dark)
{
   if (dark.GetRows() != fFrames.GetRows() || dark.GetColumns() != fFrames.GetColumns()) {
      fError = TString::Format("dark frames of %d x %d pixels, the scan's frames %d x %d (columns x rows)",
                               dark.GetColumns(), dark.GetRows(), fFrames.GetColumns(), fFrames.GetRows());
      return false;
   }
   if (dark.GetFrames() < 1) {
      fError = "the dark holds no frames";
      return false;
   }
   fDark = &dark;
   return true;
}

bool TCurveReader::Prepare(int blockRows, const TString &folder, const TFrameStack::Progress &progress)
{
   for (TFrameStack *f : {&fFrames, fDark}) {
      if (f && !f->Prepare(fY0, GetNy(), fX0, GetNx(), blockRows, folder, f == &fFrames ? progress : nullptr)) {
         fError = f->GetError();
         return false;
      }
   }
   return true;
}

bool TCurveReader::Read(int row0, int rows, double *counts, double *variance)
{
   const int nx = GetNx(), frames = GetPoints();
   // Map rows row0 .. row0 + rows - 1 are image rows top .. top + rows - 1, bottom up.
   const int top = fY1 - (row0 - 1) - (rows - 1);
   fRaw.resize(static_cast<std::size_t>(frames) * rows * nx * fFrames.GetSampleSize());
   if (!fFrames.Read(top, rows, fX0, nx, fRaw.data())) {
      fError = fFrames.GetError();
      return false;
   }
   const double *dark = nullptr;
   if (fDark) {
      const std::size_t n = static_cast<std::size_t>(rows) * nx;
      fDarkRaw.resize(fDark->GetFrames() * n * fDark->GetSampleSize());
      if (!fDark->Read(top, rows, fX0, nx, fDarkRaw.data())) {
         fError = fDark->GetError();
         return false;
      }
      fDarkMean.resize(n);
      BySample<AverageAs>(fDark->GetSample(), static_cast<const void *>(fDarkRaw.data()), fDark->GetFrames(), n,
                          fDarkMean.data());
      dark = fDarkMean.data();
   }
   // The regrouping writes a block of curves far larger than the caches; one
   // thread cannot keep memory busy, so a few share the rows (each row's
   // curves are the same whoever writes them).
   const int parts = std::max(1, std::min({rows, 4, static_cast<int>(std::thread::hardware_concurrency())}));
   std::vector<std::thread> helpers;
   for (int i = 0; i < parts; ++i) {
      const int k0 = rows * i / parts, k1 = rows * (i + 1) / parts;
      auto part = [=] {
         BySample<RegroupAs>(fFrames.GetSample(), static_cast<const void *>(fRaw.data()), frames, rows, nx, k0, k1,
                             fReversed, dark, counts, variance);
      };
      if (i + 1 < parts)
         helpers.emplace_back(part);
      else
         part();
   }
   for (std::thread &h : helpers)
      h.join();
   return true;
}

int TCurveReader::BlockRows(const TFrameStack &f, int nx, int ny, bool dark)
{
   // Three blocks of curves (and variances) in flight, the raw band, the fit values.
   const double perRow = static_cast<double>(f.GetFrames()) * nx * (3 * 8 * (dark ? 2 : 1) + f.GetSampleSize()) +
                         3.0 * nx * (8 * 8 + 1);
   const int budget = std::max(1, static_cast<int>(1e9 / perRow));
   const int band = f.GetBandRows();
   const int rows = f.Regroups() ? 64 : band > 0 && band < f.GetRows() ? band * std::max(1, (64 + band - 1) / band) : budget;
   return std::max(1, std::min({rows, budget, ny}));
}
