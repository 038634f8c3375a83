// The motors of a scan entry and their recorded positions; a two-motor scan
// read as a rocking scan in one of them.
#include "THdf5Scan.h"

#include "FramesText.h"
#include "Hdf5Tools.h"
#include "TScanGrid.h"
#include "TScanTitle.h"

#include <algorithm>

using namespace Hdf5;

namespace {

TString Figure(double x)
{
   // Nine significant digits hide rounding noise: 0.1 + 0.2 prints as 0.3.
   return TString::Format("%.9g", x);
}

// The motor that a dataset's path names: its own name, or that of its group
// for an NXpositioner's "value" or a counter's "data".
TString MotorOf(const TString &path)
{
   // Trailing slashes go first, or the last part would be empty. ".../eta/value/" gives "eta",
   // ".../positioners/eta" gives "eta" too.
   TString p = path;
   while (p.EndsWith("/"))
      p.Remove(p.Length() - 1);
   const TString last = p(p.Last('/') + 1, p.Length());
   // A bare "value" or "/value" has no parent to name the motor and is returned as it is.
   if ((last == "value" || last == "data") && p.Last('/') > 0) {
      const TString parent = p(0, p.Last('/'));
      return parent(parent.Last('/') + 1, parent.Length());
   }
   return last;
}

} // namespace

std::vector<TString> THdf5Scan::Places(const TString &motor) const
{
   // A name with a slash is a path, and the only place to look.
   if (motor.Contains("/"))
      return {Absolute(motor)};
   // The order matters: FindPositions() prefers the earlier place when several hold enough
   // positions.
   return {fEntry + "/instrument/positioners/" + motor, fEntry + "/measurement/" + motor,
           fEntry + "/instrument/" + motor + "/value", fEntry + "/instrument/" + motor + "/data"};
}

// False has two meanings, which callers tell apart by GetError(): still empty when no place holds
// a list of positions, set when the list was found but could not be read. A list that is found but
// too short is a success; recorded tells its length.
bool THdf5Scan::FindPositions(const std::vector<TString> &places, std::vector<double> &positions, TString &path,
                              long long &recorded)
{
   // The first with a position for every frame; else the first with several
   // (too few, which the caller reports).
   path = "";
   std::vector<hsize_t> found;
   for (const TString &p : places) {
      std::vector<hsize_t> dims;
      if (TypeOf(fFile, p) != H5O_TYPE_DATASET)
         continue;
      const int rank = RankOf(fFile, p, &dims);
      // Both a plain list and a column of N x 1 are accepted.
      if (rank != 1 && !(rank == 2 && dims[1] == 1))
         continue; // a single position recorded before the scan, say
      // A short list is replaced only by one that is long enough. For 100 frames and lists of 20,
      // 101 and 100 values, the 20 is taken first, then the 101, which stays.
      if (path.IsNull() || (found[0] < static_cast<hsize_t>(fSourceFrames) && dims[0] >= static_cast<hsize_t>(fSourceFrames))) {
         path = p;
         found = dims;
      }
   }
   if (path.IsNull())
      return false;
   // The full length in the file, which may exceed what is read: 101 recorded positions for 100
   // frames give recorded = 101 and 100 values.
   recorded = static_cast<long long>(found[0]);
   // No more than the frames need: a file may declare far more than it holds.
   hsize_t start[2] = {0, 0}, count[2] = {std::min<hsize_t>(found[0], fSourceFrames), 1};
   positions.assign(count[0], 0.0);
   hid_t d = H5Dopen2(fFile, path, H5P_DEFAULT);
   hid_t file = H5Dget_space(d);
   hid_t mem = H5Screate_simple(1, count, nullptr);
   H5Sselect_hyperslab(file, H5S_SELECT_SET, start, nullptr, count, nullptr);
   // An empty dataset is not read and leaves positions empty, which counts as success.
   const herr_t read = count[0] == 0 ? 0 : H5Dread(d, H5T_NATIVE_DOUBLE, mem, file, H5P_DEFAULT, positions.data());
   // The reason is fetched before the handles are closed, because HDF5 calls clear the error stack
   // when they start.
   const TString why = read < 0 ? Error() : TString();
   H5Sclose(mem);
   H5Sclose(file);
   H5Dclose(d);
   if (read < 0)
      return Fail(fName, "cannot read the positions of " + MotorOf(path) + " in " + path + " (" + why + ")");
   return true;
}

// Settles the rocking motor of a one-motor reading: a path or name from the user wins over the
// title, and without either the positioners are searched. Fills fMotor, fPositions, fMotorPath and
// fRecorded.
bool THdf5Scan::FindMotor(const TString &motor)
{
   const TScanTitle title(fTitle);
   std::vector<TString> places;
   fMotor = motor.Contains("/") ? MotorOf(motor) : motor.IsNull() ? title.GetMotor() : motor;
   // A path is looked up as given; fMotor then only serves as the name in messages.
   if (!fMotor.IsNull())
      places = Places(motor.Contains("/") ? motor : fMotor);
   if (places.empty()) {
      // No name: the one positioner that moved with the frames.
      std::vector<TString> moving;
      for (const TString &m : Members(fFile, fEntry + "/instrument/positioners")) {
         std::vector<hsize_t> dims;
         const TString p = fEntry + "/instrument/positioners/" + m;
         if (TypeOf(fFile, p) == H5O_TYPE_DATASET && RankOf(fFile, p, &dims) == 1 &&
             dims[0] >= static_cast<hsize_t>(fFrames) && dims[0] > 1)
            moving.push_back(m);
      }
      if (moving.size() != 1)
         return Fail(fName, (fTitleProblem.IsNull() ? "the title \"" + fTitle + "\" names no rocking motor"
                                                    : "no rocking motor: " + fTitleProblem) +
                               (moving.empty() ? TString("; give it with --motor NAME or PATH")
                                               : "; choose one with --motor NAME: " + JoinNames(moving)));
      fMotor = moving[0];
      places = {fEntry + "/instrument/positioners/" + fMotor};
   }
   if (!FindPositions(places, fPositions, fMotorPath, fRecorded)) {
      // An error already set by FindPositions() says more than the general message below, so it is
      // kept.
      if (!GetError().IsNull())
         return false;
      return Fail(fName, "no recorded positions of motor " + fMotor + " (looked for " + JoinNames(places) + ")");
   }
   return true;
}

TString THdf5Scan::SecondMotor(const TString &rocking)
{
   // Only when the rocking motor's positions do not run one way (as a rocking
   // scan's must), and one other positioner moved: an NXpositioner's value or
   // a dataset of instrument/positioners with a value per frame.
   std::vector<double> p;
   TString path;
   long long recorded = 0;
   // Two positions cannot show a motor that runs forth and back, so at least three are needed.
   if (rocking.IsNull() || !FindPositions(Places(rocking), p, path, recorded) || p.size() < 3)
      return "";
   bool up = true, down = true;
   for (std::size_t i = 1; i < p.size(); ++i) {
      // The comparison is strict, so equal neighbours rule out both directions. For 0, 1, 2, 0, 1,
      // 2 the step from 2 to 0 clears up and the step from 0 to 1 clears down, and the search goes
      // on.
      up &= p[i] > p[i - 1];
      down &= p[i] < p[i - 1];
   }
   if (up || down)
      return "";
   std::vector<TString> moved;
   auto moving = [&](const TString &name, const TString &where) {
      std::vector<double> q;
      TString at;
      long long n = 0;
      // The check against moved counts a motor once when it stands both in positioners and as an
      // NXpositioner group. Lists with fewer values than frames do not qualify.
      if (name == rocking || std::find(moved.begin(), moved.end(), name) != moved.end() ||
          !FindPositions({where}, q, at, n) || n < fSourceFrames)
         return;
      const auto range = std::minmax_element(q.begin(), q.end());
      // The empty test comes first because the iterators of an empty list must not be
      // dereferenced. A motor whose values are all equal did not move.
      if (!q.empty() && *range.first < *range.second)
         moved.push_back(name);
   };
   for (const TString &m : Members(fFile, fEntry + "/instrument/positioners"))
      moving(m, fEntry + "/instrument/positioners/" + m);
   for (const TString &g : Members(fFile, fEntry + "/instrument"))
      if (Text(fFile, fEntry + "/instrument/" + g, "NX_class") == "NXpositioner")
         moving(g, fEntry + "/instrument/" + g + "/value");
   // With several candidates the second motor is not certain, so none is reported.
   return moved.size() == 1 ? moved[0] : TString();
}

// Needs fSourceFrames from OpenFrames(). For one motor it returns true and changes nothing. For
// two, it lays the recorded positions on a grid, picks the rocking motor, and replaces the frame
// list by groups of source frames, one group per point of the rocking curve.
bool THdf5Scan::TwoMotors(const TString &motor, const std::vector<int> &written)
{
   const TScanTitle title(fTitle);
   const TString rock = motor.Contains("/") ? MotorOf(motor) : motor;
   TString motors[2];
   int hint = 0;
   // The motors come from the title, else from --at, else from the positions themselves. Only a
   // two-motor title also gives the grid a hint which motor is the fast one.
   if (title.IsTwoMotor()) {
      motors[0] = title.GetMotor(0);
      motors[1] = title.GetMotor(1);
      hint = title.GetFast();
   } else if (!fAtMotor.IsNull()) {
      motors[0] = rock.IsNull() ? title.GetMotor() : rock;
      motors[1] = fAtMotor;
      if (motors[0].IsNull())
         return Fail(fName, "--at " + fAtMotor + "=VALUE: the title \"" + fTitle +
                               "\" names no rocking motor; give it with --motor NAME");
   } else {
      // A title that says nothing of a second motor: the positions may.
      motors[0] = rock.IsNull() ? title.GetMotor() : rock;
      motors[1] = SecondMotor(motors[0]);
      if (motors[1].IsNull())
         return true; // one motor
      Notice("the recorded positions of " + motors[0] + " turn back, and " + motors[1] +
             " moved with them: read as a two-motor scan of " + motors[0] + " and " + motors[1]);
   }
   const TString both = motors[0] + " and " + motors[1];
   // After these checks the two motors differ, and any motor the user named is one of them, so the
   // lookups in the grid below ask for names it was given.
   if (!rock.IsNull() && rock != motors[0] && rock != motors[1])
      return Fail(fName, "--motor " + rock + ": the motors of this two-motor scan are " + both);
   if (!fAtMotor.IsNull() && fAtMotor == rock)
      return Fail(fName, "--at " + fAtMotor + "=VALUE names the rocking motor; fix the other motor of " + both);
   if (!fAtMotor.IsNull() && (fAtMotor != motors[0] && fAtMotor != motors[1]))
      return Fail(fName, "--at " + fAtMotor + "=VALUE: the motors of this two-motor scan are " + both);
   if (motors[0] == motors[1])
      return Fail(fName, "the title \"" + fTitle + "\" names " + motors[0] + " twice");
   std::vector<double> positions[2];
   TString paths[2];
   long long recorded[2];
   for (int m = 0; m < 2; ++m) {
      if (!FindPositions(Places(motors[m]), positions[m], paths[m], recorded[m])) {
         if (!GetError().IsNull())
            return false;
         return Fail(fName, "no recorded positions of motor " + motors[m] + " (looked for " +
                               JoinNames(Places(motors[m])) + ")");
      }
   }
   TScanGrid grid;
   if (!grid.Set(motors, positions, fSourceFrames, written, hint))
      return Fail(fName, grid.GetError());
   // The rocking motor is the one the user named, else the one that --at does not fix, else the
   // fast one. If --at names motors[0], Find() gives 0 and r becomes 1.
   const int r = !rock.IsNull() ? grid.Find(rock) : !fAtMotor.IsNull() ? 1 - grid.Find(fAtMotor) : grid.GetFast();
   const int o = 1 - r;
   const TString range = TString::Format("%s to %s", Figure(grid.GetStep(o, 0)).Data(),
                                         Figure(grid.GetStep(o, grid.GetSteps(o) - 1)).Data());
   // A mismatch is only a notice, since the grid is built from the frames in the file: a title of
   // 11 x 21 announces 231 points, and a file with 200 frames gets the message.
   if (title.IsTwoMotor() && title.GetPoints(0) * title.GetPoints(1) != fSourceFrames)
      Notice(TString::Format("the title \"%s\" announces %d x %d points, the file holds %d frames", fTitle.Data(),
                             title.GetPoints(0), title.GetPoints(1), fSourceFrames));
   if (rock.IsNull())
      Notice(TString::Format("two-motor scan of %s and %s%s: %s, the fast motor, is the rocking motor (another with "
                             "--motor NAME); %s has %d steps from %s",
                             motors[0].Data(), motors[1].Data(), grid.IsZigZag() ? " in zig-zag rows" : "",
                             motors[r].Data(), motors[o].Data(), grid.GetSteps(o), range.Data()));
   // Each group lists the source frames that make one point of the curve; steps holds the rocking
   // motor's position for that point.
   std::vector<std::vector<int>> groups;
   std::vector<double> steps;
   if (fAtMotor.IsNull()) {
      int dropped = 0;
      if (!grid.Sum(r, groups, steps, dropped))
         return Fail(fName, grid.GetError());
      Notice(TString::Format("each point of the rocking curve of %s is the sum over the %d steps of %s (%s); fix "
                             "%s at one step with --at %s=VALUE",
                             motors[r].Data(), grid.GetSteps(o) - dropped, motors[o].Data(), range.Data(),
                             motors[o].Data(), motors[o].Data()) +
             (dropped ? TString::Format("; %d step%s of %s without a whole scan of %s %s left out", dropped,
                                        dropped == 1 ? "" : "s", motors[o].Data(), motors[r].Data(),
                                        dropped == 1 ? "is" : "are")
                      : TString("")));
      // A sum can exceed the stored type: 20 frames at 65535 add up to 1310700, too much for 16
      // bits. With a single step left nothing is added, and the frames keep their type.
      if (grid.GetSteps(o) - dropped > 1)
         fSample = kDouble;
      fSummed = groups.empty() ? 1 : static_cast<int>(groups[0].size());
      fOtherTreatment = TString::Format("%s summed over %d of its %d recorded steps (%s)", motors[o].Data(),
                                        grid.GetSteps(o) - dropped, grid.GetSteps(o), range.Data());
   } else {
      int step = 0;
      // The value need not be a recorded one, since the nearest step is used. That step counts
      // from 0 and is shown from 1.
      if (!grid.At(r, fAtValue, groups, steps, step))
         return Fail(fName, grid.GetError());
      Notice(TString::Format("%s fixed at its recorded step %d of %d, %s (nearest to %s=%s): %zu frames of %s", motors[o].Data(),
                             step + 1, grid.GetSteps(o), Figure(grid.GetStep(o, step)).Data(), motors[o].Data(),
                             Figure(fAtValue).Data(), groups.size(), motors[r].Data()));
      fOtherTreatment = TString::Format("%s held at its recorded step %d of %d, %s (--at %s=%s)", motors[o].Data(),
                                        step + 1, grid.GetSteps(o), Figure(grid.GetStep(o, step)).Data(),
                                        motors[o].Data(), Figure(fAtValue).Data());
   }
   // From here on the scan looks like a rocking scan in one motor, so these members change
   // together. Summing a grid of 11 by 21 steps over the 11 gives fFrames = 21 and fSummed = 11,
   // while fSourceFrames stays 231.
   fMotor = motors[r];
   fMotorPath = paths[r];
   fOther = motors[o];
   fGroups = groups;
   fPositions = steps;
   // Now counts the points of the curve, no longer the positions in the file.
   fRecorded = static_cast<long long>(steps.size());
   fFrames = static_cast<int>(groups.size());
   return true;
}
