// Run as `root -b -l -q autoload.C` with the build's lib/ on LD_LIBRARY_PATH and
// nothing loaded by hand: the class must come in through its .rootmap.
void check(bool ok, const char *what)
{
   if (!ok)
      std::cout << "FAIL " << what << std::endl;
}

void autoload()
{
   // A small pixel-curve file: 3 x 2 pixels of 10 steps.
   {
      TFile f("autoload.root", "RECREATE");
      TTree t("rctree", "curves");
      TH1D *h = new TH1D("rc", "", 10, 0, 10);
      t.Branch("rchist", &h);
      for (int k = 0; k < 6; ++k) {
         h->Reset();
         h->SetBinContent(k + 1, 5.0 + k);
         t.Fill();
      }
      t.Write();
   }

   check(gInterpreter->GetClassSharedLibs("mirovan") != nullptr, "rootmap does not announce mirovan");
   mirovan::fAngleScaleFactor = 3.5;
   check(mirovan::fAngleScaleFactor == 3.5, "static member not assignable by qualified name");

   mirovan *m = new mirovan("sample", 7, "autoload.root", "none.log");
   check(m->fScan == 7 && m->fSample == "sample", "constructor arguments");
   check(mirovan::fAngleScaleFactor == 0.0, "construction resets the step calibration");
   check(mirovan::fHist && mirovan::fHist->GetBinContent(1) == 5.0, "entry 0 not read");
   check(m->GetMicronsPerPixel() == 9.0 && mirovan::fDistanceScaleFactor == 9.0, "GetMicronsPerPixel");
   check(m->GetPixelAspectRatio() == 1.06, "GetPixelAspectRatio");
   gROOT->ProcessLine("mirovan::PointPicker();"); // static call by name, with no canvas yet
   delete m;
   check(mirovan::fTree == nullptr && mirovan::fFile == nullptr, "destructor leaves dead pointers");

   // Arrays of analysis objects: built by the interpreter, deleted through the dictionary.
   mirovan *two = new mirovan[2]{{"a", 1, "autoload.root", "l"}, {"b", 2, "autoload.root", "l"}};
   check(mirovan::fFile != nullptr, "array construction");
   TClass *cl = TClass::GetClass("mirovan");
   check(cl && cl->GetDeleteArray() && cl->GetDestructor(), "dictionary cannot destroy arrays");
   check(cl && !cl->GetNew(), "dictionary offers a constructor without arguments");
   cl->DeleteArray(two);
   check(mirovan::fFile == nullptr && mirovan::fTree == nullptr, "array deletion");
   std::cout << "autoload: OK" << std::endl;
}
