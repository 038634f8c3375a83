// A rocking scan in an HDF5 file laid out as beamline control systems write
// NeXus: one group per scan ("/1.1", "/2.1", "/1.2", ...) with its "title",
// the frames (points x rows x columns) of a camera, and the motors' recorded
// positions. The file is opened read-only.
//
// Found by themselves when the file says so or the choice is obvious, given
// explicitly otherwise:
// - the entry: "/N.k" for scan "N.k", "/N.1" for scan "N"; without one the
//   only entry of the file, or the one its @default names;
// - the frames (THdf5ScanFrames.cxx): a path; else the NeXus default chain
//   (@default of the entry, @signal of that NXdata group); else the data of
//   the one NXdetector; else the camera of measurement/<det> and
//   instrument/<det>/{data,image}: links to one dataset and copies of the same
//   shape and type are one camera (which one was read is said); different
//   cameras are listed, with their shapes, for a choice;
// - the motor (THdf5ScanMotors.cxx): named by the title, or by name or path; without
//   either, the one dataset under instrument/positioners/ with a value per
//   frame. Positions are looked for under instrument/positioners/<m>,
//   measurement/<m>, instrument/<m>/value and instrument/<m>/data.
// Relative paths are taken inside the entry. A plain file without scan
// entries serves as a dark: its one 2-D or 3-D dataset.
//
// A two-motor scan (the title names two motors, or SetAt() names the other,
// or the rocking motor's positions turn back while one other positioner moved)
// is read as a rocking scan in one motor (the fast one unless named): each of
// its frames the sum over every step of the other motor, or the frame at one
// step of it (SetAt). GetFrames() and GetPositions() are then those of the
// rocking scan; summed frames are of type double.
//
// Before anything is read, the file must hold what it declares (THdf5ScanStored.cxx):
// every source file of a virtual dataset, every chunk of the frames, the
// bytes of contiguous data; frames never written are an error unless
// SetWrittenOnly(), when the written frames alone make the scan. And the
// sizes must fit in memory and, for regrouping, on disk.
//
// Frames stored in chunks of whole frames are read through Prepare(): each
// chunk is unpacked once into a scratch file laid out by rows, rather than
// once for every block of rows.
//
// Chunks compressed with deflate (gzip) alone are read raw by HDF5 and
// inflated by libdeflate on several threads (THdf5ScanChunks.cxx); the values
// are those of H5Dread. Every other storage, and any chunk that does not
// inflate as expected, goes through H5Dread.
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
#include <deque>
#include <map>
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

   // Choices made before Open(): the other motor of a two-motor scan held at
   // its step nearest `value`; a scan whose frames were not all written
   // analysed on the written ones.
   void SetAt(const TString &motor, double value)
   {
      fAtMotor = motor;
      fAtValue = value;
   }
   void SetWrittenOnly(bool on) { fWrittenOnly = on; }

   // `scan`: "" takes the only entry, "N" entry /N.1, "N.k" entry /N.k; empty
   // paths are found by themselves. A dark file (`dark`) may hold a single
   // 2-D frame and needs no motor.
   bool Open(const TString &file, const TString &scan, const TString &frames, const TString &motor, bool dark = false);
   // scan < 0 takes the only entry.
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
   // The threads that inflate a read's chunks; 0 (default): as many as the
   // machine's cores, up to 8.
   void SetThreads(int threads) override { fThreads = threads; }
   // Inflating deflate chunks on threads, on by default; off, every read goes
   // through H5Dread.
   void SetChunkInflation(bool on) { fInflate = on; }
   // True when the frames' storage lets reads inflate their chunks on threads.
   bool InflatesChunks() const { return fInflate && fInflatable; }
   // Chunks inflated on threads so far.
   long GetInflatedChunks() const { return fInflated; }

   const TString &GetEntry() const { return fEntry; }
   const TString &GetTitle() const { return fTitle; }
   const TString &GetFramesPath() const { return fFramesPath; }
   // The group of the detector whose frames are read ("/1.1/instrument/pco"),
   // where it records its own properties; "" when none is known.
   TString GetDetectorGroup() const { return fDetectorGroup; }
   const TString &GetMotor() const { return fMotor; }
   const TString &GetMotorPath() const { return fMotorPath; }
   // The rocking motor's position at each frame of GetFrames().
   const std::vector<double> &GetPositions() const { return fPositions; }
   // How many positions the file records for the rocking motor.
   long long GetRecordedPositions() const { return fRecorded; }
   // The other motor of a two-motor scan ("" for one motor).
   const TString &GetOtherMotor() const { return fOther; }
   // The stored frames summed into each frame of the scan (1 unless summed
   // over the other motor), and what was done with the other motor, e.g.
   // "chi summed over 4 of its 4 recorded steps (1 to 1.3)" ("" for one motor).
   int GetSummedFrames() const { return fSummed; }
   const TString &GetOtherTreatment() const { return fOtherTreatment; }
   // What was found and chosen that the user should hear of, a line each.
   const std::vector<TString> &GetNotices() const { return fNotices; }
   // The number N of an entry named "N.k", else -1.
   int GetScanNumber() const;

private:
   bool FindEntry(const TString &scan, bool dark);
   bool FindFrames(const TString &path, bool dark);
   bool FindPlainDark();
   bool OpenFrames(const TString &path, bool dark);
   bool ReadTitle();
   bool FindMotor(const TString &motor);
   std::vector<TString> Places(const TString &motor) const;
   bool FindPositions(const std::vector<TString> &places, std::vector<double> &positions, TString &path,
                      long long &recorded);
   bool TwoMotors(const TString &motor, const std::vector<int> &written);
   TString SecondMotor(const TString &rocking);
   bool CheckStored(std::vector<int> &written);
   bool CheckMemory();
   TString Absolute(const TString &path) const;
   bool ReadFrames(int frame0, int nframes, int row0, int nrows, int col0, int ncols, void *out);
   void FindInflatable();
   bool ReadChunks(int frame0, int nframes, int row0, int nrows, int col0, int ncols, void *out);
   bool ReadHyperslab(int frame0, int nframes, int row0, int nrows, int col0, int ncols, void *out);
   bool ReadRegrouped(int row0, int nrows, int col0, int ncols, void *out);
   std::size_t SourceSampleSize() const { return SampleSize(fSourceSample); }
   void Notice(const TString &what) { fNotices.push_back(what); }

   TString fName, fEntry, fTitle, fFramesPath, fDetectorGroup, fMotor, fMotorPath, fOther, fLayout, fReadError;
   TString fAtMotor, fTitleProblem, fOtherTreatment;
   int fSummed = 1;
   double fAtValue = 0;
   bool fWrittenOnly = false;
   std::int64_t fFile = -1, fData = -1, fMemType = -1; // hid_t, kept out of this header
   int fRank = 3, fBandRows = 0, fChunkFrames = 1, fSourceFrames = 0;
   bool fChunked = false;
   // Frame i of the scan as read is the sum of the stored frames fGroups[i];
   // none: frame i is stored frame i.
   std::vector<std::vector<int>> fGroups;
   ESample fSourceSample = kUInt16;
   std::vector<char> fSourceBuffer;
   // The regrouped region: for each of its rows, every frame's row in turn.
   TScratchFile fScratch;
   int fRegionRow0 = 0, fRegionRows = 0, fRegionCol0 = 0, fRegionCols = 0;
   std::vector<char> fScratchRow;
   std::size_t fRegroupMemory = std::size_t(64) << 20;
   // Deflate chunks inflated on threads: the chunk's shape (frames, rows,
   // columns) and the dataset's; chunks asked for in part, kept for the rest.
   bool fInflate = true, fInflatable = false;
   long fInflated = 0;
   int fThreads = 0;
   std::int64_t fChunkShape[3] = {1, 1, 1}, fStoredShape[3] = {1, 1, 1};
   std::map<std::int64_t, std::vector<unsigned char>> fKept;
   std::deque<std::int64_t> fKeptOrder;
   std::vector<double> fPositions;
   long long fRecorded = 0;
   std::vector<TString> fNotices;
};

#endif
