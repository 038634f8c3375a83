// The class as Python sees it. PyROOT reads a null static pointer as a null
// object of its class, and a null TTree answers any attribute it lacks with a
// ReferenceError; help(ROOT.mirovan) asks fTree for one before any analysis
// object exists. Here the static pointers read as None while they hold
// nothing, and as before otherwise; they are set as before. Crop takes its
// bounds as plain numbers too: Python's 0 would otherwise pass as a null
// pointer to the bounds.
#include "mirovan.h"

#include <dlfcn.h>

namespace {

const char *const kStatics = R"(
def _mirovan_statics(klass):
    import cppyy
    meta = type(klass)
    for name in ("fShow", "fHist", "fTree", "fFile", "fCanvas1", "fCanvas2"):
        member = meta.__dict__.get(name)
        if member is None:
            continue
        def get(cls, member=member):
            value = member.__get__(cls, type(cls))
            return value if cppyy.ll.addressof(value) else None
        def set(cls, value, member=member):
            member.__set__(cls, cppyy.nullptr if value is None else value)
        setattr(meta, name, property(get, set))
    crop = klass.Crop
    by_value = crop.__overload__("TH2D*,int,int,int,int")
    def Crop(self, map, ix0, ix1, iy0, iy1):
        """Crops map in place to columns ix0 ... ix1 and rows iy0 ... iy1 (a 0
        is taken from the populated bins) and returns it; the bounds may be
        numbers, or ctypes.c_int to receive those found."""
        if all(isinstance(b, int) for b in (ix0, ix1, iy0, iy1)):
            return by_value(self, map, ix0, ix1, iy0, iy1)
        return crop(self, map, ix0, ix1, iy0, iy1)
    klass.Crop = Crop
_mirovan_statics(_mirovan_class)
del _mirovan_statics, _mirovan_class
)";

} // namespace

void mirovan::__cppyy_pythonize__(PyObject *klass, const std::string &)
{
   // Called from Python only, so the interpreter's own functions are at hand;
   // the library itself does not link against it.
   using AddModule = PyObject *(*)(const char *);
   using SetAttr = int (*)(PyObject *, const char *, PyObject *);
   using Run = int (*)(const char *);
   auto addModule = reinterpret_cast<AddModule>(dlsym(RTLD_DEFAULT, "PyImport_AddModule"));
   auto setAttr = reinterpret_cast<SetAttr>(dlsym(RTLD_DEFAULT, "PyObject_SetAttrString"));
   auto run = reinterpret_cast<Run>(dlsym(RTLD_DEFAULT, "PyRun_SimpleString"));
   if (!addModule || !setAttr || !run || !klass)
      return;
   PyObject *main = addModule("__main__"); // borrowed
   if (main && setAttr(main, "_mirovan_class", klass) == 0)
      run(kStatics);
}
