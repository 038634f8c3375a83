// The point picker: moving the cursor over the map on the main canvas shows
// the rocking curve of the camera pixel under it, with its fit, on the
// single-pixel canvas "rcpixel".
#include "mirovan.h"

#include "Internal.h"
#include "TPickerExec.h"
#include "TCurveFit.h"

#include "Buttons.h"
#include "TCanvas.h"
#include "TDirectory.h"
#include "TF1.h"
#include "TFile.h"
#include "TNamed.h"
#include "TROOT.h"
#include "TH1D.h"
#include "TH2D.h"
#include "TList.h"
#include "TMath.h"
#include "TLatex.h"
#include "TPaveText.h"
#include "TStyle.h"
#include "TVirtualPad.h"
#include "TVirtualPadPainter.h"
#include "TVirtualPS.h"
#include "TTree.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <vector>

namespace {

using namespace mirovan_internal;

const char *const kExecName = "rcPointPicker";
const char *const kExecCommand = "mirovan::PointPicker();";
const int kPixelX = 700; // where PickOn opens the single-pixel canvas

// The last pointer position seen on the main canvas. A key press carries the
// key's character and symbol where a position would be, so it is mapped to the
// pixel the pointer was last over.
struct Pointer {
   TCanvas *canvas = nullptr;
   int px = 0;
   int py = 0;
} gPointer;

// The construction whose PickOn started picking: events are served only while
// it is the active object.
long gPicking = 0;

// A value to the precision its error allows: two significant digits of the
// error, and four of the value when the error says nothing. Large or small
// values share a power of ten with their error, so that the box keeps its
// width: "(1.2346 #pm 0.0012) #times 10^{9}".
TString WithError(double value, double error)
{
   const bool known = error > 0 && std::isfinite(error);
   const double size = std::max(std::fabs(value), known ? error : 0.0);
   int power = 0;
   if (std::isfinite(size) && size > 0 && (size >= 1e5 || size < 1e-3))
      power = static_cast<int>(std::floor(std::log10(size)));
   const double scale = std::pow(10.0, power);
   const double v = value / scale, e = error / scale;
   TString text;
   if (!known) {
      text = TString::Format("%.4g", v);
   } else {
      const int decimals = std::max(0, 1 - static_cast<int>(std::floor(std::log10(e))));
      text = TString::Format("%.*f #pm %.*f", decimals, v, decimals, e);
   }
   if (power == 0)
      return text;
   return TString::Format(known ? "(%s) #times 10^{%d}" : "%s #times 10^{%d}", text.Data(), power);
}

// The picker's fits: the fitting stage's own core, so that a pixel is judged
// as rcfit judged it, with the background model, the noise model and the
// contrast that the analysis file records; the whole-crystal curve, a sum of
// many pixels, with that model on its own noise.
struct PickerFits {
   TCurveFit pixel, sum;
   std::vector<double> x, y, v;
} gFits;

// What the file says of its fit; a file without records was fitted with a
// flat background on counts.
void ConfigureFits(TFile *file)
{
   TCurveFit::EModel model = TCurveFit::kFlat;
   TNoiseModel noise;
   double contrast = TCurveFit::kDefaultContrast;
   if (file) {
      if (auto *m = dynamic_cast<TNamed *>(file->Get("rcmodel")))
         TCurveFit::ModelFromName(m->GetTitle(), model);
      if (auto *n = dynamic_cast<TNamed *>(file->Get("rcnoise")))
         if (!TNoiseModel::Decode(n->GetTitle(), noise))
            noise = TNoiseModel();
      if (auto *c = dynamic_cast<TNamed *>(file->Get("rccontrast"))) {
         const double value = std::atof(c->GetTitle());
         if (value >= 0 && std::isfinite(value))
            contrast = value;
      }
   }
   for (TCurveFit *fit : {&gFits.pixel, &gFits.sum}) {
      fit->SetModel(model);
      fit->SetContrast(contrast);
   }
   gFits.pixel.SetNoise(noise);
   gFits.sum.SetNoise(TNoiseModel());
}

double RcShape(double *x, double *p)
{
   const double t = (x[0] - p[2]) / p[3];
   return p[0] + p[4] * (x[0] - p[2]) + p[1] * std::exp(-0.5 * t * t);
}

// Fits `curve` with `core` on its own abscissa and leaves the fit on it as the
// drawn function "rcshape" (base, amp, mu, sigma, slope) where there is a peak
// to draw. Bins that are not finite are left out; returns how many.
int FitCurve(TH1D &curve, TCurveFit &core)
{
   const int n = curve.GetNbinsX();
   gFits.x.resize(n);
   gFits.y.resize(n);
   gFits.v.clear();
   const bool errors = curve.GetSumw2N() > 0;
   int bad = 0;
   for (int i = 0; i < n; ++i) {
      gFits.x[i] = curve.GetXaxis()->GetBinCenter(i + 1);
      gFits.y[i] = curve.GetBinContent(i + 1);
      bad += !std::isfinite(gFits.y[i]);
      if (errors)
         gFits.v.push_back(std::pow(curve.GetBinError(i + 1), 2));
   }
   if (TF1 *old = curve.GetFunction("rcshape")) {
      curve.GetListOfFunctions()->Remove(old);
      delete old;
   }
   core.Fit(n, gFits.x.data(), gFits.y.data(), errors ? gFits.v.data() : nullptr);
   const double *p = core.GetParameters(), *e = core.GetErrors();
   if (!core.HasFit() || core.GetStatus() == TCurveFit::kNoPeak || core.GetStatus() == TCurveFit::kFailed)
      return bad;
   const TAxis *x = curve.GetXaxis();
   auto *shape = new TF1("rcshape", RcShape, x->GetXmin(), x->GetXmax(), 5, 1, TF1::EAddToList::kNo);
   const bool linear = core.GetModel() == TCurveFit::kLinear;
   shape->SetParNames("base", "amp", "mu", "sigma", "slope");
   for (int k = 0; k < TCurveFit::kNpar; ++k) {
      shape->SetParameter(k, p[k]);
      shape->SetParError(k, e[k]);
   }
   if (!linear)
      shape->FixParameter(TCurveFit::kSlope, 0);
   shape->SetChisquare(core.GetChi2());
   shape->SetNDF(core.GetNdf());
   shape->SetNpx(std::max(100, 4 * n));
   shape->SetLineColor(kRed);
   shape->SetLineWidth(2);
   curve.GetListOfFunctions()->Add(shape);
   return bad;
}

// `text` with every digit as 0: the fonts draw all digits as wide, so that a
// measure of one text stands for all of its shape.
TString DigitShape(TString text)
{
   for (int i = 0; i < text.Length(); ++i)
      if (std::isdigit(static_cast<unsigned char>(text[i])))
         text[i] = '0';
   return text;
}

// What `measure` gives for texts of the shape `key`, made once: `cache` keeps
// up to 64 shapes and then starts again.
template <typename T, typename Measure>
T &Measured(std::map<TString, T> &cache, const TString &key, const Measure &measure)
{
   auto found = cache.find(key);
   if (found == cache.end()) {
      if (cache.size() >= 64)
         cache.clear();
      found = cache.emplace(key, measure()).first;
   }
   return found->second;
}

// A box of text lines: the fit's numbers, the curve's title. Its lines are
// TLatex texts, as TPaveText keeps them (what GetLine gives and a saved canvas
// holds), but a line whose markup all has a Latin-1 form ("#pm", "#mu^{}",
// "#times", "^{2}") is painted as plain text in those characters: TLatex lays
// a line out three times (its syntax check, its size, its pieces) and draws
// each piece apart ("base  1.2 ", "#pm", " 0.3 counts"), which on a window
// costs a fetch of the background each. The other lines (chi2, sigma, a power
// of ten) are painted as TLatex.
// Without a ClassDef of its own it streams as a plain TPaveText.
class TPlainPave : public TPaveText {
public:
   using TPaveText::TPaveText;

   void PaintPrimitives(Int_t mode) override
   {
      TList *lines = GetListOfLines();
      bool ours = lines && lines->GetSize() > 0 && GetTextSize() > 0 && GetTextAngle() == 0;
      // Lines as AddText makes them; one given attributes or a place of its
      // own (in the editor, say) is left to TPaveText.
      if (ours)
         for (TObject *line : *lines) {
            auto *l = line->IsA() == TLatex::Class() ? static_cast<TLatex *>(line) : nullptr;
            ours = ours && l && !l->GetTextAlign() && !l->GetTextColor() && !l->GetTextFont() &&
                   !l->GetTextSize() && !l->GetTextAngle() && !l->GetX() && !l->GetY();
         }
      if (!ours) {
         TPaveText::PaintPrimitives(mode);
         return;
      }
      // Where TPaveText puts its lines: one line space each, after the margin
      // or centred as aligned, in the middle of the space vertically.
      const int align = GetTextAlign() / 10;
      const double space = (fY2 - fY1) / lines->GetSize(), margin = fMargin * (fX2 - fX1);
      const double x = align == 2 ? 0.5 * (fX1 + fX2) : align == 3 ? fX2 - margin : fX1 + margin;
      double y = fY2 + 0.5 * space;
      TText text;
      TLatex latex;
      for (TText *t : {static_cast<TText *>(&text), static_cast<TText *>(&latex)})
         TAttText::Copy(*t);
      // On a white box a window draws the text on white rather than on a
      // copy of what lies under it, fetched from the screen for every line.
      TVirtualPadPainter *painter = gPad->IsBatch() ? nullptr : gPad->GetPainter();
      const bool white = painter && GetFillStyle() == 1001 && (GetFillColor() == kWhite || GetFillColor() == 10);
      for (TObject *line : *lines) {
         y -= space;
         bool plain = false;
         const TString shown = Latin1(line->GetTitle(), plain);
         // TLatex spaces such characters wrongly: its lines keep their markup.
         if (plain && white) {
            text.TAttText::Modify();
            painter->DrawText(x, y, shown, TVirtualPadPainter::kOpaque);
            if (gVirtualPS)
               gVirtualPS->Text(x, y, shown);
         } else if (plain) {
            text.PaintText(x, y, shown);
         } else if (!(white && !gVirtualPS && PaintRuns(*painter, text, x, y, line->GetTitle()))) {
            latex.PaintLatex(x, y, 0, GetTextSize(), line->GetTitle());
         }
      }
   }

   // On a white box in a window, a line whose markup has Latin-1 forms but
   // for the Greek letters #chi and #sigma (the chi2 and FWHM lines), as runs
   // of plain text side by side on the baseline the whole line would have:
   // the letters in ROOT's Greek font, the rest in the box's. TLatex would
   // draw each of its pieces on a copy of the screen under it, fetched for
   // every piece, which costs a window more than the rest of the box. False,
   // with nothing drawn, for any other markup or font.
   bool PaintRuns(TVirtualPadPainter &painter, TText &text, double x, double y, const char *markup) const
   {
      const Font_t font = GetTextFont();
      if (font % 10 != 2)
         return false;
      struct TRun {
         TString fText;
         Font_t fFont;
      };
      std::vector<TRun> runs;
      TString rest = markup;
      bool greek = false;
      while (rest.Length() > 0) {
         const Ssiz_t chi = rest.Index("#chi"), sigma = rest.Index("#sigma");
         const Ssiz_t at = chi < 0 ? sigma : sigma < 0 ? chi : std::min(chi, sigma);
         bool plain = false;
         const TString shown = Latin1(TString(rest(0, at < 0 ? rest.Length() : at)), plain);
         if (!plain)
            return false;
         if (shown.Length() > 0)
            runs.push_back({shown, font});
         if (at < 0)
            break;
         greek = true;
         runs.push_back({at == chi ? "c" : "s", static_cast<Font_t>(120 + font % 10)}); // Symbol: c is chi, s sigma
         rest = rest(at + (at == chi ? 4 : 6), rest.Length());
      }
      if (!greek)
         return false;
      // Measured once for every shape of line (FreeType lays a text out for
      // each measure): the fonts draw all digits as wide.
      struct TMeasure {
         std::vector<UInt_t> fAdvances;
         UInt_t fAscent = 0;
      };
      static std::map<TString, TMeasure> measured;
      // The text's size in pixels follows the pad's smaller side.
      const TString key = DigitShape(markup) + TString::Format(" %d %g %d %d", font, GetTextSize(), gPad->UtoPixel(1),
                                                               gPad->VtoPixel(0));
      const TMeasure &known = Measured(measured, key, [&] {
         TMeasure m;
         TString whole;
         TText measure;
         TAttText::Copy(measure);
         for (const TRun &r : runs) {
            UInt_t advance = 0;
            measure.SetTextFont(r.fFont);
            measure.GetTextAdvance(advance, r.fText);
            m.fAdvances.push_back(advance);
            whole += r.fText;
         }
         // Where the whole line, drawn plain in the box's font, would have its
         // baseline: a window centres a line on half its ascent.
         UInt_t descent = 0;
         measure.SetTextFont(font);
         measure.GetTextAscentDescent(m.fAscent, descent, whole);
         return m;
      });
      UInt_t total = 0;
      for (UInt_t advance : known.fAdvances)
         total += advance;
      const int halign = GetTextAlign() / 10, valign = GetTextAlign() % 10;
      int px = gPad->XtoAbsPixel(x) - (halign == 2 ? total / 2 : halign == 3 ? total : 0);
      const int base = gPad->YtoAbsPixel(y) + (valign == 2 ? known.fAscent / 2 : valign == 3 ? known.fAscent : 0);
      for (std::size_t k = 0; k < runs.size(); ++k) {
         text.SetTextFont(runs[k].fFont);
         text.SetTextAlign(11);
         text.TAttText::Modify();
         painter.DrawText(gPad->AbsPixeltoX(px), gPad->AbsPixeltoY(base), runs[k].fText, TVirtualPadPainter::kOpaque);
         px += known.fAdvances[k];
      }
      text.SetTextFont(font);
      text.SetTextAlign(GetTextAlign());
      return true;
   }

   // Puts the box's corners at these NDC coordinates of the pad. A box not
   // yet painted takes them from its pad coordinates at its first paint.
   void Place(double x1, double y1, double x2, double y2)
   {
      SetX1NDC(x1);
      SetY1NDC(y1);
      SetX2NDC(x2);
      SetY2NDC(y2);
      if (fInit) {
         ConvertNDCtoPad();
      } else {
         fX1 = x1;
         fY1 = y1;
         fX2 = x2;
         fY2 = y2;
      }
   }

   // `markup` with the Latin-1 forms in; `plain` when no other markup is left.
   // Text in another encoding (bytes above 127) is left to TLatex as it is.
   static TString Latin1(const char *markup, bool &plain)
   {
      TString s = markup;
      plain = false;
      for (int i = 0; i < s.Length(); ++i)
         if (static_cast<unsigned char>(s[i]) >= 0x80)
            return s;
      s.ReplaceAll("#pm", "\xb1");
      s.ReplaceAll("#mu^{}", "\xb5");
      s.ReplaceAll("#times", "\xd7");
      s.ReplaceAll("^{2}", "\xb2");
      plain = true;
      for (const char *markup : {"#", "^", "_", "{", "}", "\\"})
         plain = plain && s.Index(markup) < 0;
      return s;
   }
};

// The fit's numbers in a box of their own, below `first` (what the maps say
// at the pixel, when not empty), or the judgement where there is no peak;
// then the curve carries no fit line. The box goes to the upper corner where
// the curve is lower, as wide as its longest line, and the axis is raised
// until the curve passes below it.
void FitBox(TH1D &curve, TVirtualPad &pad, const std::vector<TString> &first, const TCurveFit &core, int status,
            const std::vector<bool> &gap, int nonFinite)
{
   TF1 *fit = curve.GetFunction("rcshape");
   std::vector<TString> lines = first;
   // The status map's judgement, and this fit's where it differs.
   const int own = core.GetStatus();
   if (status == TCurveFit::kNoPeak && own == TCurveFit::kNoPeak && !fit) {
      lines.push_back("no peak");
   } else {
      TString judged = TString::Format("status  %s", TCurveFit::StatusName(status));
      if (own != status)
         judged += TString::Format(" (this fit: %s)", TCurveFit::StatusName(own));
      lines.push_back(judged);
   }
   const char *urad = kMicroradTitle;
   if (fit) {
      const char *units[TCurveFit::kNpar] = {"counts", "counts", urad, urad, "counts / #mu^{}rad"};
      const double *p = core.GetParameters(), *e = core.GetErrors();
      lines.push_back(TString::Format("#chi^{2} / ndf  %.4g / %d", core.GetChi2(), core.GetNdf()));
      const int npar = core.GetModel() == TCurveFit::kLinear ? 5 : 4;
      const char *names[TCurveFit::kNpar] = {"base", "amp", "mu", "sigma", "slope"};
      for (int k = 0; k < npar; ++k)
         lines.push_back(TString::Format("%s  %s %s", names[k], WithError(p[k], e[k]).Data(), units[k]));
      // FWHM beside sigma: the Gaussian's, and the one measured on the curve.
      const double gauss = 2 * std::sqrt(2 * std::log(2.0)) * std::fabs(p[TCurveFit::kSigma]);
      lines.push_back(TString::Format("FWHM  %s %s = 2.3548 #sigma",
                                      WithError(gauss, 2.3548200450309493 * e[TCurveFit::kSigma]).Data(), urad));
      if (core.GetFwhm() > 0)
         lines.push_back(TString::Format("FWHM  %.4g %s on the curve", core.GetFwhm(), urad));
   }
   if (nonFinite > 0)
      lines.push_back(TString::Format("%d bins not finite, left out", nonFinite));

   // The box as wide as its longest line. Laying the text out to measure it
   // would cost as much as painting it, on every event: its width is taken
   // from the characters shown instead, at the mean width of the font's
   // digits, letters and spaces in such lines (0.48 of its height, digits alone 0.53).
   const float textSize = 0.033f;
   size_t longest = 0;
   for (TString line : lines) {
      for (const char *symbol : {"#pm", "#mu", "#chi", "#sigma", "#times"})
         line.ReplaceAll(symbol, "x");
      for (const char *markup : {"^{", "{", "}"})
         line.ReplaceAll(markup, "");
      longest = std::max(longest, static_cast<size_t>(line.Length()));
   }
   const double padW = pad.GetWw() * pad.GetAbsWNDC(), padH = pad.GetWh() * pad.GetAbsHNDC();
   const double frameW = 1 - pad.GetLeftMargin() - pad.GetRightMargin();
   const double text = padW > 0 ? longest * 0.48 * textSize * padH / padW : 0.3;
   const double width = std::min(frameW - 0.04, std::max(0.2, text + 0.04));
   const double height = 0.045 * lines.size(), top = 1 - pad.GetTopMargin() - 0.01;
   const double left = pad.GetLeftMargin() + 0.02, right = 1 - pad.GetRightMargin() - 0.02 - width;
   // Highest and lowest content under each corner's span of the frame.
   const TAxis *x = curve.GetXaxis();
   auto under = [&](double x1) {
      const double a = x->GetXmin() + (x1 - pad.GetLeftMargin()) / frameW * (x->GetXmax() - x->GetXmin());
      const double b = a + width / frameW * (x->GetXmax() - x->GetXmin());
      double high = -HUGE_VAL;
      for (int i = x->FindFixBin(a); i <= std::min(x->GetNbins(), x->FindFixBin(b)); ++i) {
         if (std::isfinite(curve.GetBinContent(i)))
            high = std::max(high, curve.GetBinContent(i));
         if (fit)
            high = std::max(high, fit->Eval(x->GetBinCenter(i)));
      }
      return high;
   };
   const double highLeft = under(left), highRight = under(right);
   const double x1 = highLeft < highRight ? left : right;
   // The range over the finite contents (the gaps hold 0 on show).
   double lo = HUGE_VAL, hi = -HUGE_VAL;
   for (int i = 1; i <= x->GetNbins(); ++i)
      if (std::isfinite(curve.GetBinContent(i)) && !gap[i]) {
         lo = std::min(lo, curve.GetBinContent(i));
         hi = std::max(hi, curve.GetBinContent(i));
      }
   if (!(lo <= hi))
      lo = hi = 0;
   // From the curve's own lowest content, so that a peak on a camera's
   // pedestal fills the frame; never below 0 for a curve that is not.
   const double margin = hi > lo ? 0.05 * (hi - lo) : 1;
   lo = lo >= 0 ? std::max(0.0, lo - margin) : lo - margin;
   hi = hi > lo ? lo + 1.05 * (hi - lo) : lo + 1;
   // The box's lower edge as a fraction of the frame's height.
   const double frameH = 1 - pad.GetTopMargin() - pad.GetBottomMargin();
   const double below = std::max(0.1, (top - height - pad.GetBottomMargin()) / frameH - 0.02);
   const double high = std::min(highLeft, highRight);
   if (high > lo + below * (hi - lo))
      hi = lo + (high - lo) / below;
   curve.SetMinimum(lo);
   curve.SetMaximum(hi);

   auto *box = new TPlainPave(x1, top - height, x1 + width, top, "NDC");
   box->SetName("fit");
   box->SetFillColor(0);
   box->SetBorderSize(1);
   box->SetTextAlign(12);
   box->SetTextFont(42);
   box->SetTextSize(textSize);
   for (const TString &line : lines)
      box->AddText(line);
   box->SetBit(kCanDelete); // goes with the pad's next Clear
   box->Draw();
}

bool Plain(const TString &text)
{
   bool plain = false;
   return TPlainPave::Latin1(text, plain) == text && plain;
}

// Lays out the title box `box` on `pad` as ROOT's histogram painter does from
// the style, once the curve has set the pad's range. Its sizes are measured
// as ROOT measures them, but once for every run of titles that differ only in
// their digits, which the fonts draw all as wide.
void LayTitle(TPlainPave &box, TVirtualPad &pad)
{
   const TString title = box.GetLine(0)->GetTitle();
   // Measures of the titles of each shape met (random jumps over the map meet
   // some ten shapes of pixel numbers).
   struct TShape {
      double ht = 0, wndc = 0, line = 0, size = 0, final = 0;
   };
   static std::map<TString, TShape> shapes;
   double ht = gStyle->GetTitleH(), wt = gStyle->GetTitleW();
   if (ht <= 0)
      ht = 1.1 * gStyle->GetTitleFontSize();
   if (ht <= 0)
      ht = 0.05;
   TString key = DigitShape(title);
   key += TString::Format(" %g %g %d %d %d", ht, wt, box.GetTextFont(), pad.UtoPixel(1), pad.VtoPixel(0));
   TShape &shape = Measured(shapes, key, [&] {
      TShape s;
      TLatex l;
      l.SetTextSize(ht);
      l.SetTitle(title);
      s.ht = std::max(ht, 1.2 * l.GetYsize() / (pad.GetY2() - pad.GetY1()));
      s.wndc = l.GetXsize() / (pad.GetX2() - pad.GetX1());
      // The line's width in the box's font, at the size the box gives it.
      l.SetTextFont(box.GetTextFont());
      l.SetTextSize(0.85 * (wt <= 0 ? s.ht : ht));
      s.line = l.GetXsize() / (pad.GetX2() - pad.GetX1());
      return s;
   });
   if (wt <= 0) {
      ht = shape.ht;
      wt = std::min(0.7, 0.02 + shape.wndc);
   }
   const int h = std::clamp(gStyle->GetTitleAlign() / 10, 1, 3), v = std::clamp(gStyle->GetTitleAlign() % 10, 1, 3);
   double x = gStyle->GetTitleX(), y = gStyle->GetTitleY();
   x -= h == 2 ? wt / 2 : h == 3 ? wt : 0;
   y += v == 2 ? ht / 2 : v == 1 ? ht : 0;
   box.Place(x, y - ht, x + wt, y);
   // The size TPaveText gives its one line: 0.85 of the box's height, less
   // where the line would not fit 0.92 of its width.
   double size = 0.85 * ht;
   if (shape.line > 0.92 * wt)
      size *= 0.92 * wt / shape.line;
   box.SetTextSize(size);
   // TLatex centres the line on the width it measures at that size, not
   // quite that of its glyphs: the line starts where ROOT's would.
   if (shape.size != size) {
      TLatex l;
      l.SetTextFont(box.GetTextFont());
      l.SetTextSize(size);
      l.SetTitle(title);
      shape.size = size;
      shape.final = l.GetXsize() / (pad.GetX2() - pad.GetX1());
   }
   box.SetTextAlign(12);
   box.SetMargin(std::max(0.0, 0.5 * (1 - shape.final / wt)));
}

// The picker's copy of a pixel curve. On every paint ROOT lays the title out
// four times (its height and width, the box's text size, the text): on a pad
// that holds the same title in a box of ours, painted as plain text, the
// curve paints without its own and lays out that box instead. Without a
// ClassDef of its own it streams as a plain TH1D, and a saved pad shows the
// title box as ROOT's own.
class TShownCurve : public TH1D {
public:
   explicit TShownCurve(const TH1D &curve) : TH1D(curve) {}

   void Paint(Option_t *option) override
   {
      TObject *box = gPad && !TestBit(kNoTitle) ? gPad->GetListOfPrimitives()->FindObject("title") : nullptr;
      auto *title = dynamic_cast<TPlainPave *>(box);
      if (!title || !title->GetLine(0) || std::strcmp(title->GetLine(0)->GetTitle(), GetTitle()) != 0) {
         TH1D::Paint(option);
         return;
      }
      SetBit(kNoTitle);
      TH1D::Paint(option);
      ResetBit(kNoTitle);
      LayTitle(*title, *gPad);
   }
};

// The curve's title in a box of plain text, with the style's attributes;
// its place and size are those ROOT would give it at the curve's paint.
void PutTitle(const TH1D &curve)
{
   const TString title = curve.GetTitle();
   const Style_t font = gStyle->GetTitleFont("");
   if (gStyle->GetOptTitle() <= 0 || title.IsNull() || font % 10 == 3 || !Plain(title))
      return; // ROOT's own title
   auto *box = new TPlainPave(0, 0, 1, 1, "blNDC");
   box->SetName("title");
   box->SetFillColor(gStyle->GetTitleFillColor());
   box->SetFillStyle(gStyle->GetTitleStyle());
   box->SetBorderSize(gStyle->GetTitleBorderSize());
   box->SetTextColor(gStyle->GetTitleTextColor());
   box->SetTextFont(font);
   box->AddText(title);
   box->SetBit(kCanDelete);
   box->Draw();
}

// Puts a curve on the current pad with its abscissa in microradians and its
// fit by `core`. Only this pad is painted: the map canvas, far costlier, is
// left alone. `status` is the pixel's status in the status map, 0 for none.
void Show(TH1D *curve, TCanvas *canvas, TCurveFit &core, const std::vector<TString> &first = {}, int status = 0)
{
   mirovan_internal::InMicrorad(*curve, mirovan::fAngleScaleFactor);
   curve->SetStats(false);
   curve->ResetStats();
   const int bad = FitCurve(*curve, core);
   curve->SetMinimum();
   curve->SetMaximum();
   std::vector<bool> gap(curve->GetNbinsX() + 2, false);
   if (bad > 0) {
      // ROOT paints nothing of a histogram with such a bin: the copy on show
      // holds 0 there, drawn as a gap.
      for (int i = 1; i <= curve->GetNbinsX(); ++i)
         if (!std::isfinite(curve->GetBinContent(i))) {
            gap[i] = true;
            curve->SetBinContent(i, 0);
         }
      StepsWithGaps(*curve, [&](int i) { return gap[i]; });
   }
   curve->Draw("");
   if (dynamic_cast<TShownCurve *>(curve))
      PutTitle(*curve);
   FitBox(*curve, *canvas, first, core, status > 0 ? status : core.GetStatus(), gap, bad);
   canvas->Modified();
   canvas->Update();
}

// The map drawn last on the pad, the one on top.
TH2 *MapOn(TVirtualPad &pad)
{
   TH2 *map = nullptr;
   if (TList *primitives = pad.GetListOfPrimitives())
      for (TObject *obj : *primitives)
         if (auto *h = dynamic_cast<TH2 *>(obj))
            map = h;
   return map;
}

// hmu after Normalize (or a crop or copy of it): microradians with the row shift.
bool IsConvertedMu(TH2 &map)
{
   return std::strncmp(map.GetName(), "hmu", 3) == 0 && map.GetContour() == 100;
}

// The value of map `name` at camera pixel (ix, iy), when the map lies on the
// grid and holds the pixel.
bool MapValue(const char *name, const Grid &grid, const Geometry &geometry, int ix, int iy, double &value)
{
   auto *map = dynamic_cast<TH2 *>(gROOT->FindObject(name));
   Placement place;
   if (!map || !PlaceOnGrid(*map, grid, geometry, place))
      return false;
   const int bx = ix - place.ox, by = iy - place.oy;
   if (bx < 1 || bx > map->GetNbinsX() || by < 1 || by > map->GetNbinsY())
      return false;
   value = map->GetBinContent(bx, by);
   return true;
}

} // namespace

namespace mirovan_internal {

void ShowCurve(TH1D *curve, TCanvas *canvas)
{
   // A region's curve is a sum of pixels like the whole crystal's, fitted
   // alike with the model that the active object's file records.
   const Record *own = RecordOf(Active());
   ConfigureFits(own ? own->file : nullptr);
   Show(curve, canvas, gFits.sum);
}

const char *const kAngleTitle = "rocking angle (#mu^{}rad)";
const char *const kIntensityTitle = "intensity (counts)";

void InMicrorad(TH1D &curve, double u)
{
   curve.GetXaxis()->SetTitle(kAngleTitle);
   curve.GetYaxis()->SetTitle(kIntensityTitle);
   curve.GetYaxis()->SetTitleOffset(1.6f);
   curve.GetXaxis()->SetLimits(0, curve.GetNbinsX() * u);
}

} // namespace mirovan_internal

namespace {

// Exactly one picker command on the canvas, however often PickOn runs.
void InstallCommand(TCanvas *c)
{
   while (c->GetListOfExecs() && c->GetListOfExecs()->FindObject(kExecName))
      c->DeleteExec(kExecName);
   c->AddExec(kExecName, kExecCommand); // makes the canvas's list when it has none
   TList *execs = c->GetListOfExecs();
   TObject *plain = execs->Last();
   execs->AddAfter(plain, new TPickerExec);
   execs->Remove(plain);
   delete plain;
}

} // namespace

TPickerExec::TPickerExec() : TExec(kExecName, kExecCommand) {}

void TPickerExec::Exec(const char *command)
{
   // A command other than the picker's (passed, or set as the title by hand)
   // is the interpreter's, as for any TExec.
   const char *run = command && *command ? command : GetTitle();
   if (std::strcmp(run, kExecCommand) != 0) {
      TExec::Exec(command);
      return;
   }
   // A left press ends picking and deletes this command: nothing of it is
   // touched after the call.
   mirovan::PointPicker();
}

int mirovan::PickOn(TH2D *map)
{
   // Every guard runs before the first change: a refused call converts
   // nothing, installs no command and opens no canvas.
   if (!map) {
      mirovan_internal::Error("PickOn", "map is null");
      return 1;
   }
   TTree *tree = ReadableTree(this, "PickOn");
   if (!tree)
      return 1;
   if (const char *why = DrawBlocker()) {
      mirovan_internal::Error("PickOn", why);
      return 1;
   }
   const TString unusable = UnusableStep(GetMicroradPerStep(), fScan);
   if (!unusable.IsNull()) {
      mirovan_internal::Error("PickOn", unusable + ": picking is not started");
      return 1;
   }

   TH2D *maps[8], *found[8];
   for (int i = 0; i < 8; ++i)
      found[i] = maps[i] = dynamic_cast<TH2D *>(gDirectory->Get(kMapNames[i]));
   Record &own = *RecordOf(this);
   MapLayout layout;
   // Also finds those Normalize would find.
   const bool consistent = CheckMaps(found, tree, own.grid, &layout, GeometryOf(*this)).IsNull();
   Grid grid = own.grid;
   if (!grid.Known() && consistent)
      grid = layout.grid;
   // Only one of the eight maps in pixel units asks for their conversion.
   const bool eight = std::find(found, found + 8, map) != found + 8;
   const bool convert =
      eight && (consistent ? layout.pixels : map->GetXaxis()->GetXmax() == static_cast<double>(map->GetNbinsX()));
   const bool eightInPixels = consistent && layout.pixels;
   // The object's own whole-crystal curve; one pass over the tree makes it
   // when there is none. Eight maps that cannot pass are refused by it.
   const bool pass = convert || !own.rcurve;
   const char *const passRefused = convert
                                      ? "the maps could not be converted: picking is not started"
                                      : "the whole-crystal curve rcurve could not be built: picking is not started";
   if (pass && !consistent) {
      RunNormalize(*this, maps); // refuses, and says why
      mirovan_internal::Error("PickOn", passRefused);
      return 1;
   }
   // A map that this call converts lies on the grid afterwards with the other
   // seven; any other must lie on it now, or its bins name no camera pixel.
   Placement place;
   if (!(convert && eightInPixels) && !PlaceOnGrid(*map, grid, GeometryOf(*this), place)) {
      mirovan_internal::Error("PickOn",
                              TString::Format("the bins of map %s do not lie on the %d x %d pixel camera grid "
                                              "of rctree (in pixels or mm), so they name no camera pixel: "
                                              "pick on one of the eight maps, or on a crop or copy of one",
                                              map->GetName(), grid.nx, grid.ny));
      return 1;
   }
   if (!convert && !own.rcurve && eightInPixels) {
      mirovan_internal::Error("PickOn", TString::Format("the maps are still in pixel units, and %s is not one of the "
                                                        "eight that PickOn converts: call PickOn on one of the eight "
                                                        "maps (hbase ... hpeak) or Normalize first",
                                                        map->GetName()));
      return 1;
   }

   if (!own.grid.Known())
      own.grid = grid;
   // A pass that left out unreadable curves still converted the maps and built
   // the curve; the picker skips those pixels.
   if (pass && RunNormalize(*this, maps) == Pass::kRefused) {
      mirovan_internal::Error("PickOn", passRefused);
      return 1;
   }
   // With implicit multithreading on, the picker's own copy of the curves.
   PrepareFetch(*this);

   Draw(map);
   InstallCommand(fCanvas2);
   gPointer = Pointer();
   gPicking = own.serial;

   // An open single-pixel window is used where the user put it.
   TCanvas *pixel = PixelCanvas(kPixelX);
   pixel->cd(0);
   pixel->SetTopMargin(0.12f);
   pixel->SetLeftMargin(0.15f);
   ShowInstead(own.rcurve, false);
   ConfigureFits(own.file);
   Show(own.rcurve, pixel, gFits.sum);
   std::cout << "rcPointPicker initialized - move the cursor over the image" << std::endl;
   return 0;
}

void mirovan::PointPicker()
{
   TTree *tree = ReadableTree();
   TCanvas *main = LiveCanvas(fCanvas2);
   if (!tree || !main || gPicking != ActiveSerial())
      return;
   // A calibration set by hand since PickOn that no abscissa can be made of.
   if (!(fAngleScaleFactor > 0 && TMath::Finite(fAngleScaleFactor)))
      return;
   const int event = main->GetEvent();
   int px = main->GetEventX(), py = main->GetEventY();
   if (event == kKeyPress) {
      if (gPointer.canvas != main)
         return;
      px = gPointer.px;
      py = gPointer.py;
   }
   // Within a few screen pixels of the frame ROOT selects the frame rather
   // than the map; the map's bins reach up to the frame all the same.
   TVirtualPad *pad = main->GetSelectedPad() ? main->GetSelectedPad() : main;
   TH2 *map = dynamic_cast<TH2 *>(main->GetSelected());
   const bool selected = map != nullptr;
   if (!map)
      map = MapOn(*pad);
   if (!map)
      return;
   const int binx = map->GetXaxis()->FindFixBin(pad->AbsPixeltoX(px));
   const int biny = map->GetYaxis()->FindFixBin(pad->AbsPixeltoY(py));
   // On or beyond the frame edge the bin is the underflow or overflow one, and
   // would name a pixel of another row.
   const bool inside = binx >= 1 && binx <= map->GetNbinsX() && biny >= 1 && biny <= map->GetNbinsY();
   if (!selected && !inside)
      return;
   if (event == kButton1Down) {
      main->DeleteExec(kExecName);
      std::cout << "rcPointPicker stopped by a left click - call PickOn to pick again" << std::endl;
      return;
   }
   if (event != kKeyPress) {
      gPointer.canvas = main;
      gPointer.px = px;
      gPointer.py = py;
   }
   if (!inside)
      return;

   // The map's bins name camera pixels through the grid, so a cropped map reads
   // the pixels it shows; a map of other geometry names none.
   const Grid &grid = RecordOf(Active())->grid;
   const Geometry &geometry = RecordOf(Active())->geometry;
   Placement place;
   if (!PlaceOnGrid(*map, grid, geometry, place))
      return;
   const int ix = place.ox + binx, iy = place.oy + biny;
   // An entry that cannot be read leaves the previous curve in fHist, which
   // must not be shown as this pixel's.
   if (!FetchCurve(tree, static_cast<Long64_t>(iy - 1) * grid.nx + (ix - 1)))
      return;

   // The user may have closed the single-pixel window while picking.
   TCanvas *pixel = PixelCanvas(kPixelX);
   pixel->cd(0);
   auto *curve = new TShownCurve(*fHist);
   curve->SetName("hshow");
   curve->SetDirectory(nullptr);
   // Which pixel, where on the sample, and what the maps say there.
   const double mm = geometry.microns / 1000.0;
   curve->SetTitle(TString::Format("rocking curve of pixel (%d, %d) at (%.3f, %.3f) mm", ix, iy, (ix - 0.5) * mm,
                                   (iy - 0.5) * mm * geometry.aspect));
   std::vector<TString> first;
   const double v = map->GetBinContent(binx, biny);
   double base = 1;
   // The status map holds a code for every pixel, rejected or not.
   const bool codes = std::strncmp(map->GetName(), "hstatus", 7) == 0;
   const bool cut = !codes && std::strcmp(map->GetName(), "hbase") != 0 &&
                    MapValue("hbase", grid, geometry, ix, iy, base) && base == 0;
   TString value = v == 0 || cut ? TString("rejected") : TString::Format("%.4g %s", v, map->GetZaxis()->GetTitle());
   if (codes)
      value = TString::Format("%g %s", v, TCurveFit::StatusName(static_cast<int>(v)));
   first.push_back(TString::Format("%s  %s", map->GetName(), value.Data()).Strip(TString::kTrailing));
   // hmu holds the fitted mu with its row's dispersion shift added.
   const double shift = RowShift(TAxis(grid.ny, 0, (grid.ny * mm) * geometry.aspect), iy, geometry.slope);
   if (!cut && v != 0 && IsConvertedMu(*map) && shift != 0)
      first.push_back(TString::Format("  = mu + dispersion shift %.4g", shift));
   double status = 0;
   if (!MapValue("hstatus", grid, geometry, ix, iy, status) || !(status >= 1 && status <= TCurveFit::kNstatus))
      status = 0;
   ShowInstead(curve, true);
   Show(curve, pixel, gFits.pixel, first, static_cast<int>(status));
   main->cd(0);
}

void mirovan::PointFit(TH1D *curve)
{
   if (!curve) {
      mirovan_internal::Error("PointFit", "curve is null");
      return;
   }
   curve->ResetStats();
   if (!(curve->GetEntries() > 0))
      return;
   FitCurve(*curve, gFits.pixel);
}
