// The calibration: the camera's geometry (recorded in the file, set with
// SetGeometry, or built in), and microradians per rocking step from the scan
// log or its ".info" companion.
#include "mirovan.h"

#include "Internal.h"

#include "TFile.h"
#include "TKey.h"
#include "TMath.h"
#include "TNamed.h"
#include "TParameter.h"
#include "TObjArray.h"
#include "TObjString.h"
#include "TString.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

const double kRadPerDegree = 0.017453292519943295;
// Header lines are short; anything longer is not one, and is passed over
// without being held in memory.
const size_t kMaxLine = 65536;

// Why `path` cannot be read as a scan log, or empty when it can. Only regular
// files qualify: a FIFO would block and a device such as /dev/zero never ends.
TString Unreadable(const TString &path)
{
   struct stat st;
   if (stat(path.Data(), &st) != 0)
      return std::strerror(errno);
   if (!S_ISREG(st.st_mode))
      return "not a regular file";
   return "";
}

enum class Line { kRead, kTooLong, kEnd };

// The next line, after the white space (empty lines included) before it, as
// TString::ReadLine with white-space skipping gives it; a carriage return that
// ends it is no part of it.
Line NextLine(std::streambuf &in, std::string &line)
{
   using traits = std::char_traits<char>;
   line.clear();
   int c = in.sgetc();
   while (c != traits::eof() && std::isspace(c))
      c = in.snextc();
   if (c == traits::eof())
      return Line::kEnd;
   for (c = in.sbumpc(); c != traits::eof() && c != '\n'; c = in.sbumpc()) {
      if (line.size() == kMaxLine) {
         while (c != traits::eof() && c != '\n')
            c = in.sbumpc();
         return Line::kTooLong;
      }
      line.push_back(static_cast<char>(c));
   }
   if (!line.empty() && line.back() == '\r')
      line.pop_back();
   return Line::kRead;
}

// True when the line describes the scan of `pattern` ("#S 12", "scan 12"): it
// begins with the pattern and the number ends there, so scan 1 is not taken
// for scan 19 or 199.
bool DescribesScan(const TString &line, const TString &pattern)
{
   if (line.Index(pattern, 0, TString::kExact) != 0)
      return false;
   return line.Length() == pattern.Length() || line[pattern.Length()] == ' ';
}

const TString &Field(const TObjArray &fields, int i)
{
   return static_cast<const TObjString *>(fields.UncheckedAt(i))->GetString();
}

// Whole-field numbers: "2.5" is no number of steps and "10abc" no angle.
bool FiniteNumber(const TString &field, double &value)
{
   const char *text = field.Data();
   char *end = nullptr;
   if (field.IsNull() || std::isspace(static_cast<unsigned char>(text[0])))
      return false;
   value = std::strtod(text, &end);
   return *end == '\0' && TMath::Finite(value);
}

bool PositiveInt(const TString &field, int &value)
{
   const char *text = field.Data();
   char *end = nullptr;
   if (field.IsNull() || std::isspace(static_cast<unsigned char>(text[0])))
      return false;
   errno = 0;
   const long n = std::strtol(text, &end, 10);
   if (*end != '\0' || errno == ERANGE || n <= 0 || n > INT_MAX)
      return false;
   value = static_cast<int>(n);
   return true;
}

// What a usable line gives, or why the line is none.
struct Step {
   double value = 0.0;
   int steps = 0; // the scan's number of steps, when the line tells it
   TString why;
};

TString NotANumber(const char *what, int field, const TString &text, const char *kind)
{
   return TString::Format("has no %s in field %d (\"%s\" is not %s)", what, field, text.Data(), kind);
}

// Scan-log header: start and end angle in fields 4 and 5, steps in field 6.
Step HeaderStep(const TObjArray &fields)
{
   Step s;
   double a = 0, b = 0;
   if (!FiniteNumber(Field(fields, 4), a))
      s.why = NotANumber("start angle", 4, Field(fields, 4), "a finite number");
   else if (!FiniteNumber(Field(fields, 5), b))
      s.why = NotANumber("end angle", 5, Field(fields, 5), "a finite number");
   else if (!PositiveInt(Field(fields, 6), s.steps))
      s.why = NotANumber("number of steps", 6, Field(fields, 6), "a whole number from 1 to 2147483647");
   else
      s.value = (b - a) / static_cast<double>(s.steps) * kRadPerDegree * 1e6;
   return s;
}

// Companion line: the step itself in field 12.
Step InfoStep(const TObjArray &fields)
{
   Step s;
   double d = 0;
   if (!FiniteNumber(Field(fields, 12), d))
      s.why = NotANumber("step angle", 12, Field(fields, 12), "a finite number");
   else
      s.value = d * kRadPerDegree * 1e6;
   return s;
}

// The line as a notice quotes it: long ones are cut short.
TString Quote(const TString &line)
{
   const int cut = 200;
   return "\"" + (line.Length() > cut ? TString(line(0, cut)) + "..." : line) + "\"";
}

// What the last usable line describing the scan gives; a zero value when no
// line does. `need` is the number of fields `step` reads. Every matching line
// that is no calibration is passed over with a notice that quotes it.
Step LastMatch(std::istream &in, const TString &file, const TString &pattern, int need, Step (*step)(const TObjArray &))
{
   Step last;
   std::string text;
   for (Line got; (got = NextLine(*in.rdbuf(), text)) != Line::kEnd;) {
      if (got == Line::kTooLong) {
         std::cout << "a line of more than " << kMaxLine << " characters in " << file << " is passed over unread"
                   << std::endl;
         continue;
      }
      const TString line(text.data(), text.size());
      if (!DescribesScan(line, pattern))
         continue;
      std::unique_ptr<TObjArray> fields(line.Tokenize(" "));
      fields->SetOwner(kTRUE);
      if (fields->GetEntriesFast() < need) {
         std::cout << "line with pattern /" << pattern << "/ has only " << fields->GetEntriesFast() << " fields ("
                   << need << " needed): passed over: " << Quote(line) << std::endl;
         continue;
      }
      const Step s = step(*fields);
      if (!s.why.IsNull()) {
         std::cout << "line with pattern /" << pattern << "/ " << s.why << ": passed over: " << Quote(line)
                   << std::endl;
         continue;
      }
      // An infinite step (from angles near the largest double) or one of 0 would
      // poison or blank every later conversion.
      if (!TMath::Finite(s.value) || s.value == 0.0) {
         std::cout << "line with pattern /" << pattern << "/ gives a step of " << s.value
                   << " urad, which is not a calibration: " << Quote(line) << std::endl;
         continue;
      }
      last = s;
   }
   return last;
}

// Why a pixel of `microns` um, rows `aspect` times as high and a slope of
// `slope` urad/mm make no geometry, or empty when they make one.
TString UnusableGeometry(double microns, double aspect, double slope, const char *const names[3])
{
   const char *what = nullptr;
   double value = 0;
   if (!(TMath::Finite(microns) && microns > 0))
      what = names[0], value = microns;
   else if (!(TMath::Finite(aspect) && aspect > 0))
      what = names[1], value = aspect;
   else if (!TMath::Finite(slope))
      return TString::Format("%s must be a finite number, not %g", names[2], slope);
   else
      return "";
   return TString::Format("%s must be a finite number greater than 0, not %g", what, value);
}

// One number of the geometry record: a TParameter<double> under `name`.
TString RecordedNumber(TFile &file, const char *name, double &value)
{
   TKey *key = file.GetKey(name);
   if (!key)
      return TString::Format("%s is missing", name);
   if (TString(key->GetClassName()) != "TParameter<double>")
      return TString::Format("%s is a %s, not a TParameter<double>", name, key->GetClassName());
   std::unique_ptr<TParameter<double>> p(key->ReadObject<TParameter<double>>());
   if (!p)
      return TString::Format("%s cannot be read", name);
   value = p->GetVal();
   return "";
}

const char *const kRecordNames[4] = {"pixelwidth", "pixelheight", "dispersionslope", "geometrysource"};

} // namespace

namespace mirovan_internal {

Geometry RecordedGeometry(TFile &file)
{
   Geometry g;
   const TString name = file.GetName();
   bool any = false;
   for (const char *n : kRecordNames)
      any = any || file.GetKey(n);
   if (!any) {
      g.source += ": " + name + " records no geometry";
      return g;
   }
   double width = 0, height = 0, slope = 0;
   TString why = RecordedNumber(file, kRecordNames[0], width);
   if (why.IsNull())
      why = RecordedNumber(file, kRecordNames[1], height);
   if (why.IsNull())
      why = RecordedNumber(file, kRecordNames[2], slope);
   const char *const names[3] = {"pixelwidth", "pixelheight over pixelwidth", "dispersionslope"};
   if (why.IsNull())
      why = UnusableGeometry(width, height / width, slope, names);
   if (!why.IsNull()) {
      mirovan_internal::Error("mirovan", TString::Format("the geometry recorded in %s cannot be used (%s): the "
                                                         "built-in constants are used instead",
                                                         name.Data(), why.Data()));
      g.source += ": the record in " + name + " cannot be used";
      return g;
   }
   g.microns = width;
   g.aspect = height / width;
   g.slope = slope;
   g.source = "recorded in " + name;
   TKey *key = file.GetKey(kRecordNames[3]);
   if (key && key->GetClassName() == TString("TNamed")) {
      std::unique_ptr<TNamed> from(key->ReadObject<TNamed>());
      if (from && from->GetTitle()[0])
         g.source += TString(": ") + from->GetTitle();
   }
   return g;
}

TString Describe(const Geometry &g)
{
   return TString::Format("pixels of %g x %g um on the sample, dispersion slope %g urad/mm (%s)", g.microns,
                          g.microns * g.aspect, g.slope, g.source.Data());
}

const Geometry &GeometryOf(const mirovan &obj)
{
   static const Geometry builtin;
   const Record *own = RecordOf(&obj);
   return own ? own->geometry : builtin;
}

TString UnusableStep(double u, int scan)
{
   if (u == 0.0)
      return TString::Format("no step calibration for scan %d", scan);
   if (!TMath::Finite(u))
      return TString::Format("the step calibration for scan %d is %g urad per step, which is not a finite number", scan,
                             u);
   if (u < 0.0)
      return TString::Format("the step calibration for scan %d is %g urad per step (a descending scan), which would "
                             "make the angles negative, and a negative angle passes for a rejected pixel",
                             scan, u);
   return "";
}

void CheckStepsAgainstBins(const mirovan &m, int bins)
{
   const Record *own = RecordOf(&m);
   if (!own || own->headerSteps <= 0 || mirovan::fAngleScaleFactor != own->headerStep)
      return; // set by hand, or from the companion, which tells no number of steps
   const int steps = own->headerSteps;
   if (bins == steps || bins == steps + 1)
      return;
   std::cout << "scan " << m.fScan << " has " << steps << " steps in the scan log but the pixel curves have " << bins
             << " bins (" << steps << " or " << steps + 1 << " expected): check the scan number" << std::endl;
}

} // namespace mirovan_internal

double mirovan::GetMicroradPerStep()
{
   // The active object caches in the static, where users may also set it by
   // hand; any other object in its own record, leaving the static alone.
   mirovan_internal::Record *own = mirovan_internal::RecordOf(this);
   double *cache = mirovan_internal::Active() == this ? &fAngleScaleFactor : own ? &own->step : nullptr;
   if (cache && *cache != 0.0)
      return *cache;

   TString pattern, file;
   Step found;
   const TString info = fScanLogName + ".info";
   const TString why = Unreadable(fScanLogName);
   std::ifstream log;
   if (why.IsNull())
      log.open(fScanLogName.Data());
   if (log.is_open()) {
      file = fScanLogName;
      pattern.Form("#S %d", fScan);
      found = LastMatch(log, file, pattern, 7, HeaderStep);
   } else {
      const TString whyLog = why.IsNull() ? TString(std::strerror(errno)) : why;
      TString whyInfo = Unreadable(info);
      std::ifstream companion;
      if (whyInfo.IsNull()) {
         companion.open(info.Data());
         if (!companion.is_open())
            whyInfo = std::strerror(errno);
      }
      if (!companion.is_open()) {
         std::cerr << "steptomicrorad error - cannot open file " << fScanLogName << " (" << whyLog << "), nor " << info
                   << " (" << whyInfo << "): check the scan-log name" << std::endl;
         return 0.0;
      }
      file = info;
      pattern.Form("scan %d", fScan);
      found = LastMatch(companion, file, pattern, 13, InfoStep);
   }

   if (found.value == 0.0) {
      std::cout << "looked for but did not find line with pattern /" << pattern << "/ in " << file
                << ": check the scan number (" << fScan << ") and that this is the scan log of the sample" << std::endl;
      return 0.0;
   }
   if (cache)
      *cache = found.value;
   if (own) {
      own->headerSteps = found.steps;
      own->headerStep = found.value;
   }
   return found.value;
}

// The active object's accessors also store what they hand out in the statics,
// so that those report the geometry in force.
double mirovan::GetMicronsPerPixel()
{
   const double microns = mirovan_internal::GeometryOf(*this).microns;
   if (mirovan_internal::Active() == this)
      fDistanceScaleFactor = microns;
   return microns;
}

double mirovan::GetPixelAspectRatio()
{
   const double aspect = mirovan_internal::GeometryOf(*this).aspect;
   if (mirovan_internal::Active() == this)
      fPixelAspectRatio = aspect;
   return aspect;
}

double mirovan::GetDispersionSlope()
{
   const double slope = mirovan_internal::GeometryOf(*this).slope;
   if (mirovan_internal::Active() == this)
      fDispersionSlope = slope;
   return slope;
}

int mirovan::SetGeometry(double micronsPerPixel, double aspectRatio, double dispersionSlope)
{
   using namespace mirovan_internal;
   if (!Serves(this, "SetGeometry"))
      return 1;
   Record &own = *RecordOf(this);
   if (own.converted) {
      mirovan_internal::Error("SetGeometry", TString::Format("the maps were converted already, with %s: construct "
                                                             "the analysis object again to convert them with "
                                                             "another geometry",
                                                             Describe(own.geometry).Data()));
      return 1;
   }
   const char *const names[3] = {"micronsPerPixel", "aspectRatio", "dispersionSlope"};
   const TString why = UnusableGeometry(micronsPerPixel, aspectRatio, dispersionSlope, names);
   if (!why.IsNull()) {
      mirovan_internal::Error("SetGeometry", why + ": the geometry is left as it was");
      return 1;
   }
   own.geometry = Geometry{micronsPerPixel, aspectRatio, dispersionSlope, "set by SetGeometry"};
   fDistanceScaleFactor = micronsPerPixel;
   fPixelAspectRatio = aspectRatio;
   fDispersionSlope = dispersionSlope;
   std::cout << "mirovan: " << Describe(own.geometry) << std::endl;
   return 0;
}
