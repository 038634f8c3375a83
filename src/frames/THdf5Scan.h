// A rocking scan in an HDF5 file laid out as beamline control systems write
// NeXus: one group per scan ("/1.1", "/2.1", ...) with its "title", the frames
// (points x rows x columns) under measurement/ or instrument/<detector>/, and
// the rocking motor's recorded positions under instrument/positioners/<motor>
// or measurement/<motor>. The file is opened read-only.
//
// Found by themselves when the choice is obvious, given explicitly otherwise:
// - the entry: "/N.1" for scan N, or the only entry of the file;
// - the frames: the one 3-D dataset under measurement/ or instrument/*/
//   (two links to the same dataset count once), or a path;
// - the motor: named by the title, or by name or path; without either, the one
//   dataset under instrument/positioners/ with a value per frame.
// Relative paths are taken inside the entry.
//
// Frames stored in chunks of whole frames are read through Prepare(): each
// chunk is unpacked once into a scratch file laid out by rows, rather than
// once for every block of rows.
//
// Compression filters that HDF5 loads as plugins (LZ4, bitshuffle) are found in
// the Debian plugin folder beside the HDF5 library when HDF5_PLUGIN_PATH does
// not name another.
#ifndef MIROVAN_THDF5SCAN_H
#define MIROVAN_THDF5SCAN_H

#include "TFrameStack.h"
#include "TScratchFile.h"

#include "TString.h"

#include <cstdint>
#include <vector>

class THdf5Scan : public TFrameStack {
public:
   THdf5Scan() = default;
   ~THdf5Scan() override;
   THdf5Scan(const THdf5Scan &) = delete;
   THdf5Scan &operator=(const THdf5Scan &) = delete;

   // True when the file has the HDF5 signature.
   static bool IsHdf5(const TString &file);
   // Adds the Debian plugin folder to HDF5's search path when needed; once.
   static void FindPlugins();

   // scan < 0 takes the only entry; empty paths are found by themselves.
   // A dark file (`dark`) may hold a single 2-D frame and needs no motor.
   bool Open(const TString &file, int scan, const TString &frames, const TString &motor, bool dark = false);

   bool Read(int row0, int nrows, int col0, int ncols, void *out) override;
   int GetBandRows() const override { return fBandRows; }
   bool Regroups() const override { return fChunked && fBandRows >= fRows; }
   bool Prepare(int row0, int nrows, int col0, int ncols, int blockRows, const TString &folder,
                const Progress &progress = nullptr) override;
   // True when Prepare() regrouped, and Reads inside its region come from the scratch file.
   bool IsRegrouped() const { return fScratch.IsOpen(); }
   // The memory that regrouping holds for frames in flight (64 MB unless set).
   void SetRegroupMemory(std::size_t bytes) { fRegroupMemory = bytes; }
   TString GetLayout() const override { return fLayout; }

   const TString &GetEntry() const { return fEntry; }
   const TString &GetTitle() const { return fTitle; }
   const TString &GetFramesPath() const { return fFramesPath; }
   const TString &GetMotor() const { return fMotor; }
   const TString &GetMotorPath() const { return fMotorPath; }
   const std::vector<double> &GetPositions() const { return fPositions; }
   // The number N of an entry named "N.1", else -1.
   int GetScanNumber() const;

private:
   bool FindEntry(int scan);
   bool FindFrames(const TString &path, bool dark);
   bool FindMotor(const TString &motor);
   bool ReadTitle();
   TString Absolute(const TString &path) const;
   bool ReadHyperslab(int frame0, int nframes, int row0, int nrows, int col0, int ncols, void *out);
   bool ReadRegrouped(int row0, int nrows, int col0, int ncols, void *out);

   TString fName, fEntry, fTitle, fFramesPath, fMotor, fMotorPath, fLayout;
   std::int64_t fFile = -1, fData = -1, fMemType = -1; // hid_t, kept out of this header
   int fRank = 3, fBandRows = 0, fChunkFrames = 1;
   bool fChunked = false;
   // The regrouped region: for each of its rows, every frame's row in turn.
   TScratchFile fScratch;
   int fRegionRow0 = 0, fRegionRows = 0, fRegionCol0 = 0, fRegionCols = 0;
   std::vector<char> fScratchRow;
   std::size_t fRegroupMemory = std::size_t(64) << 20;
   std::vector<double> fPositions;
};

#endif
