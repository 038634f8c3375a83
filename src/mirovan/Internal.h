// Helpers shared by the implementation files of mirovan; not part of its interface.
#ifndef MIROVAN_INTERNAL_H
#define MIROVAN_INTERNAL_H

class TCanvas;
class TTree;
class mirovan;

namespace mirovan_internal {

// The eight fit-result maps, in the order in which every operation takes them.
constexpr const char *kMapNames[8] = {"hbase", "hamp", "hmu", "hsigma", "hmean", "hrms", "hmax", "hpeak"};

// Writes "mirovan::<method> error - <what>" to standard error as one flushed line.
void Error(const char *method, const char *what);

// The pixel-curve tree, when it may be read: the tree in mirovan::fTree is alive
// (its file is still open) and, for a call on an object, that object's own
// construction bound a tree. Otherwise null; with a method name it also says why.
// The picker passes no object and no method: events are then ignored quietly.
TTree *ReadableTree(const mirovan *obj = nullptr, const char *method = nullptr);

// c itself while ROOT still lists it among its canvases, else null: the user may
// have closed the window behind the library's back.
TCanvas *LiveCanvas(TCanvas *c);

// The single-pixel canvas to draw on: mirovan::fCanvas1 while it is open, else
// an open canvas named "rcpixel" (a new canvas of that name would make ROOT
// delete it), else null. The answer is stored in mirovan::fCanvas1.
TCanvas *PixelCanvas();

} // namespace mirovan_internal

#endif
