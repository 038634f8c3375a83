// The fitting stage's verdict on every pixel: the status map in its discrete
// colours with a legend, and the count of each outcome. Only fitted pixels
// carry values in the fit maps; the others are blank there and marked here.

// The name of a status code, as the map's legend gives it.
const char *StatusName(int k)
{
   const char *names[] = {"no status", "fitted", "no peak", "below contrast", "not resolved", "failed", "unphysical"};
   return names[k >= 1 && k <= 6 ? k : 0];
}

void ShowStatus(mirovan &m, const char *out)
{
   TH2D *hstatus = (TH2D *)gDirectory->Get("hstatus");
   if (!hstatus)
      return;
   int counts[7] = {0};
   for (int iy = 1; iy <= hstatus->GetNbinsY(); ++iy)
      for (int ix = 1; ix <= hstatus->GetNbinsX(); ++ix) {
         const int k = (int)hstatus->GetBinContent(ix, iy);
         ++counts[k >= 1 && k <= 6 ? k : 0];
      }
   printf("status of %d pixels:", hstatus->GetNbinsX() * hstatus->GetNbinsY());
   for (int k = 1; k <= 6; ++k)
      printf("%s %d %s", k > 1 ? "," : "", counts[k], StatusName(k));
   printf("\n");
   m.Draw(hstatus);
   mirovan::fCanvas2->SaveAs(TString::Format("%s/hstatus.png", out));
}
