// The histogram that the library's own readers read pixel curves into. It is a
// TH1D in every respect but one: reading an entry skips the bytes of the
// stored list of functions instead of unpacking it. A fitting stage elsewhere
// may have stored its fit with every curve; unpacking that list parses each
// formula again (a hundred microseconds an entry), keeps the previous
// entry's functions, and runs under ROOT's global write lock whenever the
// writer left TCollection::kUseRWLock set on the stored list (every histogram
// made while a directory is current). The library never needs those
// functions, and only its own readers use this class: ROOT's streamers, and
// every other histogram, read as they always do.
//
// It has no dictionary of its own: IsA() is TH1D's, so a clone, a copy or a
// write of it is a plain TH1D.
#ifndef MIROVAN_TREADERCURVE_H
#define MIROVAN_TREADERCURVE_H

#include "TH1D.h"

class TReaderCurve : public TH1D {
public:
   TReaderCurve();
};

#endif
