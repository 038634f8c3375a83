/*
 * Finds the width and height of a detector's pixels, in micrometres, in an HDF5 file.
 * DetectorGroup derives from the path of the frames the group to look in; Read takes a group and
 * hands its two size datasets to ReadSize, which checks the numbers, gets their unit through
 * ReadText and scales them with Micrometres. Sizes that are absent are no error: Read returns true
 * and leaves fKnown false, so a caller has to look at both. A size that is there but unusable
 * makes Read return false with the reason in fError. Each Read clears the earlier result first.
 */
#include "TPixelSize.h"

#include "TMath.h"

#include <hdf5.h>

#include <cmath>
#include <vector>

namespace {

// More values than this is no pixel size but some other dataset of the name.
const hssize_t kMaxValues = 1 << 20;

// The attribute `name` of object `obj` as text, in any HDF5 string form
// (fixed or variable length, ASCII or UTF-8, a scalar or one element); false
// when it is no string.
bool ReadText(hid_t obj, const char *name, TString &text)
{
   hid_t a = H5Aopen(obj, name, H5P_DEFAULT);
   if (a < 0)
      return false;
   hid_t type = H5Aget_type(a), space = H5Aget_space(a);
   // Exactly one element is asked for, because both branches below read into room for a single
   // string.
   bool ok = H5Tget_class(type) == H5T_STRING && H5Sget_simple_extent_npoints(space) == 1;
   if (ok) {
      // The memory type takes the file's character set: HDF5 converts no
      // UTF-8 string to an ASCII one.
      hid_t mem = H5Tcopy(H5T_C_S1);
      H5Tset_cset(mem, H5Tget_cset(type));
      if (H5Tis_variable_str(type) > 0) {
         H5Tset_size(mem, H5T_VARIABLE);
         // HDF5 allocates this string itself. It is copied into text before the reclaim frees it,
         // and it may be null even after a good read.
         char *s = nullptr;
         ok = H5Aread(a, mem, &s) >= 0;
         if (ok && s)
            text = s;
         if (s)
            H5Dvlen_reclaim(mem, space, H5P_DEFAULT, &s);
      } else {
         // A fixed-length string may fill its size with no null at the end: "um" can be stored in
         // 2 bytes. One byte more in memory makes room for the terminator without cutting the last
         // character.
         const size_t n = H5Tget_size(type);
         std::vector<char> buffer(n + 1, '\0');
         H5Tset_size(mem, n + 1);
         H5Tset_strpad(mem, H5T_STR_NULLTERM);
         ok = H5Aread(a, mem, buffer.data()) >= 0;
         if (ok)
            text = buffer.data();
      }
      H5Tclose(mem);
   }
   H5Sclose(space);
   H5Tclose(type);
   H5Aclose(a);
   // Removes the blanks of space-padded strings, so a unit of blanks alone becomes empty.
   text = text.Strip(TString::kBoth);
   return ok;
}

// What dataset `path` holds: absent, a value in um, or unusable (`why`).
enum class Value { kAbsent, kRead, kBad };

// Every path that returns kBad must fill `why`, since Read recognises a failure by that text
// alone. `um` is meaningful only with kRead.
Value ReadSize(hid_t file, const TString &path, double &um, TString &why)
{
   // The first test sees only the link, the second whether it leads to an object. A dangling link
   // therefore counts as absent, not as an error.
   if (H5Lexists(file, path, H5P_DEFAULT) <= 0 || H5Oexists_by_name(file, path, H5P_DEFAULT) <= 0)
      return Value::kAbsent;
   hid_t d = H5Dopen2(file, path, H5P_DEFAULT);
   if (d < 0) {
      why = path + " is no dataset";
      return Value::kBad;
   }
   hid_t type = H5Dget_type(d), space = H5Dget_space(d);
   const H5T_class_t kind = H5Tget_class(type);
   const hssize_t n = H5Sget_simple_extent_npoints(space);
   std::vector<double> values;
   Value got = Value::kBad;
   if (kind != H5T_INTEGER && kind != H5T_FLOAT)
      why = path + " holds no number";
   else if (n < 1 || n > kMaxValues)
      why = TString::Format("%s holds %lld values, not one", path.Data(), static_cast<long long>(n));
   else {
      values.resize(n);
      // HDF5 converts integers and floats of any size to double here.
      if (H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0)
         why = path + " cannot be read";
      else
         got = Value::kRead;
   }
   TString unit;
   // A missing attribute is accepted and leaves the unit empty; one that is there but is no text
   // is refused, as the scale would be a guess.
   if (got == Value::kRead && H5Aexists(d, "units") > 0 && !ReadText(d, "units", unit)) {
      why = path + ": its attribute units is no text";
      got = Value::kBad;
   }
   H5Sclose(space);
   H5Tclose(type);
   H5Dclose(d);
   if (got != Value::kRead)
      return got;

   for (double v : values)
      if (!(v == values[0])) { // a NaN differs too
         why = TString::Format("%s holds different values (%g and %g): which one is the pixel's?", path.Data(),
                               values[0], v);
         return Value::kBad;
      }
   // No unit means micrometres. Otherwise 0.075 with "mm" gives 0.075 * 1e3 = 75.
   const double scale = unit.IsNull() ? 1.0 : TPixelSize::Micrometres(unit);
   if (scale == 0) {
      why = TString::Format("%s is in \"%s\", which is no unit of length known here", path.Data(), unit.Data());
      return Value::kBad;
   }
   um = values[0] * scale;
   // Tested after scaling, so that an overflow in the product is caught along with NaN, infinity,
   // zero and negative sizes.
   if (!(TMath::Finite(um) && um > 0)) {
      why = TString::Format("%s is %g %s, not a size greater than 0", path.Data(), values[0],
                            unit.IsNull() ? "um" : unit.Data());
      return Value::kBad;
   }
   return Value::kRead;
}

} // namespace

// Needs fFile, which Read sets before anything can fail; returns false so that callers can return
// its result directly.
bool TPixelSize::Fail(const TString &what)
{
   fError = fFile + ": " + what;
   return false;
}

// Returns the micrometres in one `unit`, or 0 for a unit not in the table, which ReadSize takes as
// the sign of failure.
double TPixelSize::Micrometres(const TString &unit)
{
   TString u = unit.Strip(TString::kBoth);
   // The micro sign and the Greek mu, in UTF-8 and in Latin-1.
   for (const char *mu : {"\xc2\xb5", "\xce\xbc", "\xb5"})
      if (u.BeginsWith(mu))
         u.Replace(0, TString(mu).Length(), "u");
   // Comes after the mu has become a plain "u", so the table needs only lower-case ASCII names.
   u.ToLower();
   const struct {
      const char *name;
      double um;
   } units[] = {{"um", 1},          {"micron", 1},      {"microns", 1},      {"micrometer", 1},   {"micrometers", 1},
                {"micrometre", 1},  {"micrometres", 1}, {"nm", 1e-3},        {"nanometer", 1e-3}, {"nanometers", 1e-3},
                {"nanometre", 1e-3}, {"nanometres", 1e-3}, {"mm", 1e3},      {"millimeter", 1e3}, {"millimeters", 1e3},
                {"millimetre", 1e3}, {"millimetres", 1e3}, {"cm", 1e4},      {"m", 1e6},          {"meter", 1e6},
                {"meters", 1e6},    {"metre", 1e6},     {"metres", 1e6}};
   for (const auto &x : units)
      if (u == x.name)
         return x.um;
   return 0;
}

// Frames at /1.1/instrument/camera/data give their parent, /1.1/instrument/camera. Frames at
// /1.1/measurement/camera give /1.1/instrument/camera, since the sizes are looked for beside the
// detector and not under measurement.
TString TPixelSize::DetectorGroup(const TString &framesPath)
{
   TString p = framesPath;
   while (p.EndsWith("/") && p.Length() > 1)
      p.Chop();
   const Ssiz_t slash = p.Last('/');
   // A path directly under the root, or without any slash, has the root as its parent.
   const TString parent = slash <= 0 ? TString("/") : TString(p(0, slash));
   const TString name = p(slash + 1, p.Length());
   const Ssiz_t up = parent.Last('/');
   // Empty instead of "/", so that /measurement/camera becomes /instrument/camera without a double
   // slash.
   const TString grandparent = up <= 0 ? TString("") : TString(parent(0, up));
   const TString parentName = parent(up + 1, parent.Length());
   if (parentName == "measurement")
      return grandparent + "/instrument/" + name;
   return parent;
}

bool TPixelSize::Read(const TString &file, const TString &group)
{
   fFile = file;
   fKnown = false;
   fWidth = fHeight = 0;
   fSource = fError = "";
   H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); // every failure is reported once, here
   hid_t f = H5Fopen(file, H5F_ACC_RDONLY, H5P_DEFAULT);
   if (f < 0)
      return Fail("cannot be opened as an HDF5 file");
   const TString base = group.EndsWith("/") ? group : group + "/";
   double size[2] = {0, 0};
   Value got[2];
   TString why;
   const char *const names[2] = {"x_pixel_size", "y_pixel_size"};
   // Stops at the first unusable size. got[1] may then be unset, which is harmless only because
   // `why` is tested before got is used.
   for (int k = 0; k < 2 && why.IsNull(); ++k)
      got[k] = ReadSize(f, base + names[k], size[k], why);
   // Closed before the results are judged, so that every return below leaves the file closed.
   H5Fclose(f);
   H5Eclear2(H5E_DEFAULT);
   if (!why.IsNull())
      return Fail(why);
   if (got[0] == Value::kAbsent && got[1] == Value::kAbsent)
      return true;
   // One of the two alone describes square pixels.
   fKnown = true;
   if (got[0] == Value::kRead && got[1] == Value::kRead) {
      fWidth = size[0];
      fHeight = size[1];
      fSource = TString::Format("x_pixel_size, y_pixel_size of %s", group.Data());
   } else {
      // Here one size was read and the other is absent: with x_pixel_size of 75 alone, width and
      // height both become 75, and fSource names the dataset that was not there.
      const int k = got[0] == Value::kRead ? 0 : 1;
      fWidth = fHeight = size[k];
      fSource = TString::Format("%s of %s, square pixels (no %s)", names[k], group.Data(), names[1 - k]);
   }
   return true;
}
