// The crystal that rcsim images: a rounded plate behind a slit, its rocking
// curves bent, split by a low-angle boundary, tilted by the beam's dispersion
// and broadened in a damaged region, seen by a camera one frame per step of a
// rocking scan (and, in a two-motor scan, of every step of a second motor).
//
// With u = column and v = row as fractions of the frame,
// (u, v) = ((ix - 0.5) / nx, (iy - 0.5) / ny), columns and rows counted from 1
// and map row 1 at the bottom:
// - slit shadow: the first nx / 25 columns (at least one) record nothing;
// - crystal: |(u - 0.52) / 0.42|^4 + |(v - 0.5) / 0.44|^4 <= 1; outside it,
//   and outside the shadow, a flat dark level of 4 photons;
// - inside, a Gaussian rocking curve of 3 urad r.m.s. on a baseline of 20
//   photons, 400 high at the centre of the beam and less towards the top and
//   bottom of the frame;
// - peak position: lattice bending 40 (u - 0.5)^2 urad, plus 6 urad beyond a
//   low-angle boundary from u = 0.62 at the bottom to u = 0.70 at the top,
//   minus the dispersion tilt 20.5 urad/mm x (yc(iy) - yc(ny >> 1)), yc being
//   row centres in mm; the whole centred in the scan;
// - a damaged region, the disc of radius 0.13 around (0.30, 0.68), with curves
//   2.5 times broader and less than half as high.
// In a two-motor scan the crystal's tilt about the second axis varies across
// the sample, 10 (u - 0.5) + 16 (v - 0.5) urad, and every step of the second
// motor sees the rocking curve scaled by a Gaussian of 4 urad r.m.s. about that
// tilt: the sum over the second motor is the one-motor curve again.
//
// Photons are Poisson. A camera (SetCamera) turns them into ADU: gain x photons
// + pedestal + Gaussian read noise, rounded and held in 0 .. 65535, with
// optional spikes, a faint halo of stray light around the crystal (the curve
// of the crystal's edge, fading over 0.06 of the frame from it) and broad,
// asymmetric curves towards the crystal's edge. Without a camera the counts
// are the photons themselves.
//
// Every map row has its own generator, seeded from the seed and the row, so
// that the counts do not depend on how rows are grouped.
#ifndef MIROVAN_TCRYSTALMODEL_H
#define MIROVAN_TCRYSTALMODEL_H

#include <vector>

class TCrystalModel {
public:
   static constexpr double kStepDegrees = 0.0000286; // rocking step (0.499 urad)
   static constexpr double kStartDegrees = 17.45;    // start angle of the rocking scan
   static constexpr double kMicronsPerPixel = 9.0;   // pixel width on the sample
   static constexpr double kPixelAspectRatio = 1.06; // row height over pixel width
   static constexpr double kDispersionSlope = 20.5;  // urad per mm along v
   static constexpr double kUradPerStep = kStepDegrees * 0.017453292519943295 * 1e6;
   static constexpr double kUradPerDegree = 0.017453292519943295 * 1e6;

   // A pixel's curve: photons and rocking steps; amp 0 outside the crystal.
   // fSigmaRight differs from fSigma only for the camera's broad curves.
   struct TPeak {
      bool fShadow;
      double fBase, fAmp, fMu, fSigma, fSigmaRight;
      double fTilt2; // tilt about the second axis, urad
   };

   // The camera between the photons and the counts.
   struct TCamera {
      double fPedestal = 0;  // ADU
      double fGain = 1;      // ADU per photon
      double fReadNoise = 0; // ADU r.m.s.
      double fSpikes = 0;    // chance of a spike per pixel and frame
      double fHalo = 0;      // photons of stray light at the crystal's edge
      double fBroad = 0;     // widest curve at the crystal's edge, as a fraction of the scan
      bool IsPlain() const
      {
         return fPedestal == 0 && fGain == 1 && fReadNoise == 0 && fSpikes == 0 && fHalo == 0 && fBroad == 0;
      }
      // "scmos": a beamline's sCMOS camera and its curves.
      static bool Preset(const char *name, TCamera &c);
   };

   TCrystalModel(int nx, int ny, int steps, int seed);

   void SetCamera(const TCamera &c) { fCamera = c; }
   const TCamera &GetCamera() const { return fCamera; }
   // A second motor of `n` steps of `stepUrad` each, centred on 0.
   void SetSecondMotor(int n, double stepUrad);

   int GetNx() const { return fNx; }
   int GetNy() const { return fNy; }
   int GetSteps() const { return fSteps; }
   int GetSecondSteps() const { return fSteps2; }
   int GetFrames() const { return fSteps * fSteps2; }

   TPeak Peak(int ix, int iy) const;
   // Photons expected at rocking position x (steps from the start, bin
   // centres at s + 0.5) and at step j of the second motor.
   double Expected(const TPeak &t, double x, int j = 0) const;
   // Where the rocking motor really was at each step, in steps from the start:
   // the nominal grid plus an encoder's uneven few per cent, the same for every
   // pixel and every step of the second motor.
   const std::vector<double> &GetRecordedSteps() const { return fAt; }
   // Position of the second motor at its step j, urad.
   double SecondPosition(int j) const { return (j - 0.5 * (fSteps2 - 1)) * fStep2; }

   // The counts of map rows row0 .. row0 + rows - 1: out[(r nx + ix - 1) F + f]
   // with F = GetFrames() and frame f = j steps + s (the rocking motor fastest).
   void Simulate(int row0, int rows, double *out) const;

private:
   int fNx, fNy, fSteps, fSeed, fSteps2 = 1;
   double fStep2 = 0;
   TCamera fCamera;
   std::vector<double> fAt;
};

#endif
