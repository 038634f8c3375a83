// A scan written to HDF5 as beamline control systems write it: one entry
// /N.k (NXentry) with its title and start time, the camera's frames under
// instrument/<det> (NXdetector) and the motors' recorded positions.
//
// Two layouts:
// - plain: the frames in instrument/<det>/data, chunks of 1 x band x columns
//   (band rows, or whole frames), linked softly from measurement/<det>; the
//   positions in instrument/positioners/<m>; titles and names in ASCII.
// - beamline: instrument/<det>/data reaches the frames in files of their own
//   beside the scan file (STEM_<det>_0000.h5, ...: an external link to the one
//   file, or a virtual dataset over files of so many frames each);
//   measurement/<det> holds a second copy, which instrument/<det>/image links
//   to; chunks span frames, rows and columns at once; the title and the
//   attributes are UTF-8 variable-length strings (as h5py writes them);
//   x_pixel_size and y_pixel_size with their units; each motor an NXpositioner
//   instrument/<m> with the encoder's positions in value, and its first
//   position in instrument/positioners/<m>.
// Compression: gzip, lz4, bitshuffle (with LZ4) or none, through the filter
// plugins HDF5 finds.
#ifndef MIROVAN_THDF5WRITER_H
#define MIROVAN_THDF5WRITER_H

#include "TFrameWriter.h"

#include <hdf5.h>

#include <vector>

class THdf5Writer : public TFrameWriter {
public:
   struct TMotor {
      TString fName;
      std::vector<double> fPositions; // degrees, one per frame
   };
   struct TLayout {
      TString fEntry = "1.1", fTitle, fStartTime;
      TString fDetector = "camera";
      TString fCompression = "gzip";
      int fChunkRows = 32;         // rows of a chunk; 0: whole frames
      bool fBeamline = false;
      int fFramesPerFile = 100;    // beamline: frames of each file of a virtual dataset; 0: one external file
      double fPixelWidth = 0, fPixelHeight = 0; // um; beamline
      std::vector<TMotor> fMotors;
   };

   // Creates `name` (and, for the beamline layout, its frame files beside it);
   // IsOk() tells whether that went well.
   THdf5Writer(const TString &name, const TFormat &f, const TLayout &l);
   ~THdf5Writer() override;
   THdf5Writer(const THdf5Writer &) = delete;
   THdf5Writer &operator=(const THdf5Writer &) = delete;

   bool IsOk() const { return fError.IsNull(); }
   const TString &GetName() const { return fName; }
   // The files of the frames, for the beamline layout.
   const std::vector<TString> &GetFrameFiles() const { return fFrameFiles; }

   bool Write(int top, int rows, const void *band) override;
   bool Close() override;

private:
   struct TTarget {
      hid_t fFile = -1, fData = -1;
      int fFrame0 = 0, fFrames = 0;
   };
   static hid_t Create(const TString &name);
   hid_t MemoryType() const;
   hid_t FileType() const;
   hid_t CreateFrames(hid_t at, const char *path, int frames, bool singleFrames);
   void Group(const TString &path, const char *nxClass);
   void Attribute(hid_t at, const char *name, const char *value);
   void Text(const TString &path, const TString &value);
   bool Numbers(const TString &path, const std::vector<double> &values, bool scalar, const char *units);
   void Entry();
   void Plain();
   void Beamline();

   TString fName;
   TLayout fLayout;
   hid_t fFile = -1;
   std::vector<TTarget> fTargets; // where each band goes: datasets holding frames fFrame0 .. + fFrames
   std::vector<TString> fFrameFiles;
};

#endif
