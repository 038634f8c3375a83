// The peak-position map as the earlier fitting stage left it: pixel units, rocking steps.
void ShowRawMap(mirovan &m, const char *out)
{
   TH2D *hmu = (TH2D *)gDirectory->Get("hmu");
   if (!hmu)
      return;
   m.Draw(hmu);
   mirovan::fCanvas2->SaveAs(TString::Format("%s/hmu_raw.png", out));
}
