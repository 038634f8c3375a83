#include "TCrystalModel.h"

#include "TRandom3.h"
#include "TString.h"

#include <algorithm>
#include <cmath>

bool TCrystalModel::TCamera::Preset(const char *name, TCamera &c)
{
   if (TString(name) != "scmos")
      return false;
   // Counts near 2600 ADU without light, a few ADU of read noise, 2.5 ADU per
   // photon; spikes of hundreds of photons; stray light of about 65 ADU at
   // the crystal's edge; curves towards the edge up to half the scan wide
   // (r.m.s., on the low-angle side).
   c.fPedestal = 2600;
   c.fGain = 2.5;
   c.fReadNoise = 3;
   c.fSpikes = 2e-4;
   c.fHalo = 26;
   c.fBroad = 0.5;
   return true;
}

TCrystalModel::TCrystalModel(int nx, int ny, int steps, int seed) : fNx(nx), fNy(ny), fSteps(steps), fSeed(seed)
{
   TRandom3 rng(static_cast<UInt_t>(seed) * 2246822519u + 7u);
   fAt.resize(steps);
   for (int s = 0; s < steps; ++s)
      fAt[s] = s + rng.Uniform(-0.03, 0.03);
}

void TCrystalModel::SetSecondMotor(int n, double stepUrad)
{
   fSteps2 = std::max(1, n);
   fStep2 = stepUrad;
}

TCrystalModel::TPeak TCrystalModel::Peak(int ix, int iy) const
{
   const double u = (ix - 0.5) / fNx, v = (iy - 0.5) / fNy;
   TPeak t{ix <= std::max(1, fNx / 25), 0, 0, 0.5 * fSteps, 1, 1, 0};
   if (t.fShadow)
      return t;
   t.fBase = 4;
   const double eu = (u - 0.52) / 0.42, ev = (v - 0.5) / 0.44;
   const double r4 = std::pow(eu, 4) + std::pow(ev, 4);
   if (r4 > 1 && fCamera.fHalo == 0)
      return t;

   // Angles in urad, relative to the middle of the scan.
   const double rowHeight = kMicronsPerPixel * kPixelAspectRatio / 1000; // mm
   const double yc = (iy - 0.5) * rowHeight, yref = (std::max(1, fNy >> 1) - 0.5) * rowHeight;
   const double tilt = kDispersionSlope * (yc - yref);
   const double bending = 40 * (u - 0.5) * (u - 0.5);
   const double boundary = u > 0.62 + 0.08 * v ? 6 : 0;
   const bool damaged = std::hypot(u - 0.30, v - 0.68) < 0.13;
   const double theta = bending + boundary - 4 - tilt;
   const double mu = 0.5 * fSteps + theta / kUradPerStep, sigma = (damaged ? 7.5 : 3) / kUradPerStep;
   const double tilt2 = 10 * (u - 0.5) + 16 * (v - 0.5);
   if (r4 > 1) {
      // Stray light around the crystal, with the crystal's own curve there
      // (as broad as at its edge).
      const double outside = (std::pow(r4, 0.25) - 1) * 0.43;
      t.fAmp = fCamera.fHalo * std::exp(-outside / 0.06);
      t.fMu = mu;
      t.fSigma = std::max(sigma, fCamera.fBroad * fSteps);
      t.fSigmaRight = fCamera.fBroad > 0 ? 1.6 * t.fSigma : t.fSigma;
      t.fTilt2 = tilt2;
      return t;
   }

   t.fBase = 20;
   t.fAmp = 400 * std::exp(-0.5 * std::pow((v - 0.5) / 0.6, 2)) * (damaged ? 0.45 : 1);
   t.fMu = mu;
   t.fSigma = t.fSigmaRight = sigma;
   if (fCamera.fBroad > 0) {
      // Widest at the edge; wider still on the high-angle side.
      const double broad = fCamera.fBroad * fSteps * r4;
      t.fSigma = std::max(sigma, broad);
      t.fSigmaRight = t.fSigma * (1 + 0.6 * std::sqrt(r4));
   }
   t.fTilt2 = tilt2;
   return t;
}

double TCrystalModel::Expected(const TPeak &t, double x, int j) const
{
   const double z = (x - t.fMu) / (x < t.fMu ? t.fSigma : t.fSigmaRight);
   if (fSteps2 == 1)
      return t.fBase + t.fAmp * std::exp(-0.5 * z * z);
   const double w = (SecondPosition(j) - t.fTilt2) / 4;
   return t.fBase + t.fAmp * std::exp(-0.5 * z * z) * std::exp(-0.5 * w * w);
}

void TCrystalModel::Simulate(int row0, int rows, double *out) const
{
   const int frames = GetFrames();
   const bool plain = fCamera.IsPlain();
   for (int r = 0; r < rows; ++r) {
      const int iy = row0 + r;
      TRandom3 rng(static_cast<UInt_t>(fSeed) * 2654435761u + static_cast<UInt_t>(iy) * 40503u + 1u);
      for (int ix = 1; ix <= fNx; ++ix) {
         double *counts = &out[(static_cast<std::size_t>(r) * fNx + (ix - 1)) * frames];
         const TPeak t = Peak(ix, iy);
         for (int f = 0; f < frames; ++f) {
            const double photons = t.fShadow ? 0 : rng.Poisson(Expected(t, fAt[f % fSteps] + 0.5, f / fSteps));
            if (plain) {
               counts[f] = photons;
               continue;
            }
            double adu = fCamera.fPedestal + fCamera.fGain * photons;
            if (fCamera.fReadNoise > 0)
               adu += rng.Gaus(0, fCamera.fReadNoise);
            if (fCamera.fSpikes > 0 && rng.Rndm() < fCamera.fSpikes)
               adu += fCamera.fGain * rng.Uniform(200, 2000);
            counts[f] = std::min(65535., std::max(0., std::round(adu)));
         }
      }
   }
}
