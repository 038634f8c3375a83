// Run by picker.sh in a real (virtual) X session, as
//   root -l -n 'picker.C("DIR")'
// It writes a small sample, starts picking on its hmu map, and then waits at
// the prompt while the script moves the real mouse. Into DIR it writes
//   target.txt  the screen position of the centre of pixel (4, 3) of the map,
//               and the content of bin 1 of that pixel's curve;
//   places.txt  where the map window and the single-pixel window opened;
//   shown.txt   after every event of the map canvas: the name of the
//               histogram on the single-pixel canvas, its bin 1, and 1 when
//               its fit is drawn;
//   box.txt     the title of that histogram and the lines of the box beside it;
//   lines.txt   when the script asks for it (pickerReference), where each line
//               of that box lies on the screen.
// Each curve has 30 + its tree entry in bin 1, just off its baseline of 20, so
// bin 1 names the pixel without disturbing the fit.

TString gPickerDir;

void pickerProbe()
{
   TCanvas *pixel = mirovan::fCanvas1;
   if (!pixel || !gROOT->GetListOfCanvases()->FindObject(pixel))
      return;
   TH1D *shown = nullptr;
   for (TObject *obj : *pixel->GetListOfPrimitives())
      if (obj->InheritsFrom(TH1D::Class()))
         shown = (TH1D *)obj;
   if (!shown)
      return;
   TF1 *fit = shown->GetFunction("rcshape");
   // The box beside the curve first, so that a complete shown.txt finds it
   // written. Each file is written aside and renamed into place: the script
   // may read it while the next event writes it again.
   if (auto *box = dynamic_cast<TPaveText *>(pixel->GetListOfPrimitives()->FindObject("fit"))) {
      {
         std::ofstream lines(gPickerDir + "/box.txt.new");
         lines << shown->GetTitle() << "\n";
         for (TObject *line : *box->GetListOfLines())
            lines << line->GetTitle() << "\n";
      }
      gSystem->Rename(gPickerDir + "/box.txt.new", gPickerDir + "/box.txt");
   }
   {
      std::ofstream(gPickerDir + "/shown.txt.new")
         << shown->GetName() << " " << shown->GetBinContent(1) << " " << (fit && !fit->TestBit(TF1::kNotDraw)) << "\n";
   }
   gSystem->Rename(gPickerDir + "/shown.txt.new", gPickerDir + "/shown.txt");
}

// Called by the script through ROOT's input, once the single-pixel canvas
// was taken: writes the screen place of each line of the box beside the
// curve into lines.txt (left top right bottom, the box's inner width, one
// line space each, 2 pixels in from the box's edges), then puts a plain
// TPaveText copy of the box in its place, which ROOT paints itself.
void pickerReference()
{
   TCanvas *pixel = mirovan::fCanvas1;
   auto *box = dynamic_cast<TPaveText *>(pixel->GetListOfPrimitives()->FindObject("fit"));
   if (!box)
      return;
   const Window_t win = gVirtualX->GetWindowID(pixel->GetCanvasID()), root = gVirtualX->GetDefaultRootWindow();
   const int n = box->GetListOfLines()->GetSize();
   const double space = (box->GetY2() - box->GetY1()) / n;
   {
      std::ofstream out(gPickerDir + "/lines.txt.new");
      for (int k = 0; k < n; ++k) {
         Int_t x0, y0, x1, y1;
         Window_t child;
         gVirtualX->TranslateCoordinates(win, root, pixel->XtoAbsPixel(box->GetX1()) + 2,
                                         pixel->YtoAbsPixel(box->GetY2() - k * space) + 2, x0, y0, child);
         gVirtualX->TranslateCoordinates(win, root, pixel->XtoAbsPixel(box->GetX2()) - 2,
                                         pixel->YtoAbsPixel(box->GetY2() - (k + 1) * space) - 2, x1, y1, child);
         out << x0 << " " << y0 << " " << x1 << " " << y1 << " " << box->GetListOfLines()->At(k)->GetTitle() << "\n";
      }
   }
   auto *copy = new TPaveText(*box);
   pixel->GetListOfPrimitives()->Remove(box);
   pixel->cd();
   copy->Draw();
   pixel->Modified();
   pixel->Update();
   gSystem->ProcessEvents();
   gSystem->Rename(gPickerDir + "/lines.txt.new", gPickerDir + "/lines.txt");
}

void picker(const char *dir)
{
   gPickerDir = dir;
   const int nx = 5, ny = 4, steps = 24;
   const TString file = gPickerDir + "/sample.root";
   {
      TFile f(file, "RECREATE");
      TTree tree("rctree", "pixel rocking curves");
      TH1D *curve = new TH1D("rc", "pixel rocking curve", steps, 0, steps);
      tree.Branch("rchist", &curve);
      const char *names[8] = {"hbase", "hamp", "hmu", "hsigma", "hmean", "hrms", "hmax", "hpeak"};
      std::vector<TH2D *> maps;
      for (const char *name : names)
         maps.push_back(new TH2D(name, name, nx, 0, nx, ny, 0, ny));
      for (int k = 0; k < nx * ny; ++k) {
         const int ix = k % nx + 1, iy = k / nx + 1;
         const double mu = 8 + ix + iy;
         for (int b = 1; b <= steps; ++b)
            curve->SetBinContent(b, 20 + 400 * TMath::Gaus(b - 0.5, mu, 1.5));
         curve->SetBinContent(1, 30 + k);
         tree.Fill();
         const double v[8] = {20, 400, mu, 1.5, mu, 1.5, 420, mu};
         for (int m = 0; m < 8; ++m)
            maps[m]->SetBinContent(ix, iy, v[m]);
      }
      f.Write();
   }

   mirovan *m = new mirovan("window", 1, file, "none.log");
   mirovan::fAngleScaleFactor = 0.5;
   TH2D *hmu = (TH2D *)gDirectory->Get("hmu");
   m->PickOn(hmu);
   TCanvas *c = mirovan::fCanvas2;
   c->AddExec("probe", "pickerProbe();");
   for (int i = 0; i < 20; ++i)
      gSystem->ProcessEvents();

   std::ofstream(gPickerDir + "/places.txt") << c->GetWindowTopX() << " " << c->GetWindowTopY() << " "
                                             << mirovan::fCanvas1->GetWindowTopX() << " "
                                             << mirovan::fCanvas1->GetWindowTopY() << "\n";

   const int ix = 4, iy = 3;
   const int px = c->XtoAbsPixel(hmu->GetXaxis()->GetBinCenter(ix));
   const int py = c->YtoAbsPixel(hmu->GetYaxis()->GetBinCenter(iy));
   Int_t rx = 0, ry = 0;
   Window_t child;
   gVirtualX->TranslateCoordinates(gVirtualX->GetWindowID(c->GetCanvasID()), gVirtualX->GetDefaultRootWindow(), px,
                                   py, rx, ry, child);
   std::ofstream(gPickerDir + "/target.txt") << rx << " " << ry << " " << 30 + (iy - 1) * nx + (ix - 1) << "\n";
}
