// selkaro: fits a pixel rocking curve with a Gaussian peak on a flat baseline.
//
// FitRC leaves the fitted function on the curve under the name "rcshape"
// (parameters: base, amp, mu, sigma; sigma positive), stored with the fit option
// "0" so that the caller decides whether it is drawn, and returns the fit result.
// Start values come from the curve itself; counts on a baseline are fitted with
// the Poisson likelihood, anything else by chi-square.
//
// - A null curve, or one whose bins are all 0: nothing is fitted or attached;
//   the result has status -1.
// - A curve with content but no peak standing out of its noise, or one that
//   cannot be fitted (fewer than four bins, an empty axis range): not fitted,
//   status -1; the curve carries "rcshape" as the flat baseline (amp 0) at its
//   mean level.
// - A fit that fails: the result's status says so, and the curve keeps the
//   minimiser's last finite parameters, or the flat baseline when there are none.
// In every case the curve stays drawable.
//
// The fit is quiet and registers nothing globally, and its minimiser settings are
// its own, so fitters may run on several threads at once, each on its own curve.
#ifndef SELKARO_H
#define SELKARO_H

#include "TFitResultPtr.h"

class TH1D;
class TTree;

class selkaro {
public:
   explicit selkaro(TTree *tree);
   ~selkaro();

   TFitResultPtr FitRC(TH1D *curve);

   TTree *fTree; // tree of pixel curves; not needed to fit a single curve
};

#endif
