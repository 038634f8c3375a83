// selkaro: fits a pixel rocking curve with a Gaussian peak on a flat baseline.
//
// FitRC leaves the fitted function on the curve under the name "rcshape"
// (parameters: base, amp, mu, sigma) and returns the fit result. The fit is
// quiet and registers nothing globally, so fitters may run on several
// threads at once, each on its own curve.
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
