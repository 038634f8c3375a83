// Frames as a TIFF series: STEM_0001.tif ... (at least four digits), one
// uncompressed strip per row, every file open until Close() so that bands of
// rows can arrive in any order.
#ifndef MIROVAN_TTIFFWRITER_H
#define MIROVAN_TTIFFWRITER_H

#include "TFrameWriter.h"

#include <vector>

typedef struct tiff TIFF;

class TTiffWriter : public TFrameWriter {
public:
   // Creates the files; GetError() is empty when that went well.
   TTiffWriter(const TString &stem, const TFormat &f);
   ~TTiffWriter() override;
   TTiffWriter(const TTiffWriter &) = delete;
   TTiffWriter &operator=(const TTiffWriter &) = delete;

   // "STEM_*.tif"
   TString GetPattern() const { return fStem + "_*.tif"; }

   bool Write(int top, int rows, const void *band) override;
   bool Close() override;

private:
   TString fStem;
   std::vector<TIFF *> fTiffs;
};

#endif
