// The demo: one analysis of a generated sample, recorded as a beamline camera
// records it, from the raw maps to the pictures that a beamline user looks at.
// Run by scripts/demo as
//   root -b -l -n -q 'demo/demo.C("sample/demo.root", "sample/demo.log", 12, "out")'
// Each step lives in its own file below steps/ and saves its pictures to `out`.
#include "steps/Show.C"
#include "steps/Convert.C"
#include "steps/Status.C"
#include "steps/Profiles.C"
#include "steps/Pick.C"
#include "steps/Report.C"

void demo(const char *rootfile = "sample/demo.root", const char *scanlog = "sample/demo.log", int scan = 12,
          const char *out = "out")
{
   gSystem->mkdir(out, true);
   mirovan m("demo crystal", scan, rootfile, scanlog);
   if (!mirovan::fTree)
      return;
   ShowRawMap(m, out);
   ConvertMaps(m, out);
   ShowStatus(m, out);
   SaveProfiles(m, out);
   PickPixels(m, out);
   WriteReport(m, out);
}
