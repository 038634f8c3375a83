#include "TAnalysisFile.h"

#include "TFile.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TNamed.h"
#include "TParameter.h"
#include "TSystem.h"
#include "TTree.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <unistd.h>

namespace {
const char *const kExtensions[3] = {".root", ".log", ".log.info"};
} // namespace

TAnalysisFile::TAnalysisFile(const TString &stem, int nx, int ny, int nsteps)
   : fStem(stem), fNx(nx), fNy(ny), fNsteps(nsteps)
{
}

TAnalysisFile::~TAnalysisFile()
{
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

   const TString name = Temporary(".root");
   fFile.reset(TFile::Open(name, "RECREATE"));
   if (!fFile || fFile->IsZombie()) {
      fFile.reset();
      return Fail(GetName(".root"), "cannot be written: " + WriteReason(name));
   }
   fFile->cd();
   fTree = new TTree("rctree", "pixel rocking curves");
   fCurve = new TH1D("rchist", "pixel rocking curve", fNsteps, 0, fNsteps);
   fCurve->SetDirectory(nullptr);
   fTree->Branch("rchist", &fCurve);
   if (!fMaps.Open(Directory(fStem)))
      return Fail(GetName(".root"), "no room for the maps beside it: " + fMaps.GetError());
   fMapRow.resize(fNx);
   return true;
}

bool TAnalysisFile::Append(const TBlockFit::TBlock &b)
{
   TH1D *curve = fCurve;
   for (int r = 0; r < b.fRows; ++r) {
      const int iy = b.fRow0 + r;
      for (int ix = 1; ix <= fNx; ++ix) {
         const std::size_t p = static_cast<std::size_t>(r) * fNx + (ix - 1);
         const double *counts = &b.fCounts[p * fNsteps];
         for (int s = 0; s < fNsteps; ++s)
            curve->SetBinContent(s + 1, counts[s]);
         curve->SetTitle(TString::Format("rocking curve of pixel (%d, %d)", ix, iy));
         curve->ResetStats();
         if (fTree->Fill() < 0)
            return Fail(GetName(".root"), "writing the pixel curves failed: " + WriteReason(Temporary(".root")));
      }
      // The row's values, map by map, into the planes of the scratch file.
      for (int k = 0; k < TPixelFit::kNmaps; ++k) {
         const double *values = &b.fValues[static_cast<std::size_t>(r) * fNx * TPixelFit::kNmaps + k];
         for (int ix = 0; ix < fNx; ++ix)
            fMapRow[ix] = values[static_cast<std::size_t>(ix) * TPixelFit::kNmaps];
         const std::int64_t at = ((static_cast<std::int64_t>(k) * fNy + (iy - 1)) * fNx) * sizeof(double);
         if (!fMaps.Write(fMapRow.data(), fNx * sizeof(double), at))
            return Fail(GetName(".root"), "keeping the maps failed: " + fMaps.GetError());
      }
   }
   if (fFile->TestBit(TFile::kWriteError))
      return Fail(GetName(".root"), "writing the pixel curves failed: " + WriteReason(Temporary(".root")));
   return true;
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

bool TAnalysisFile::WriteMaps()
{
   for (int k = 0; k < TPixelFit::kNmaps; ++k) {
      TH2D map(TPixelFit::kMapNames[k], TPixelFit::kMapTitles[k], fNx, 0, fNx, fNy, 0, fNy);
      map.SetDirectory(nullptr);
      for (int iy = 1; iy <= fNy; ++iy) {
         const std::int64_t at = ((static_cast<std::int64_t>(k) * fNy + (iy - 1)) * fNx) * sizeof(double);
         if (!fMaps.Read(fMapRow.data(), fNx * sizeof(double), at))
            return Fail(GetName(".root"), "reading back the maps failed: " + fMaps.GetError());
         for (int ix = 1; ix <= fNx; ++ix)
            map.SetBinContent(ix, iy, fMapRow[ix - 1]);
      }
      map.ResetStats();
      map.Write();
   }
   fMaps.Close();
   return true;
}

bool TAnalysisFile::Commit()
{
   fFile->cd();
   if (!WriteMaps())
      return false;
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
