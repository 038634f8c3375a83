// The point picker's command on the map canvas, run as compiled code.
#ifndef MIROVAN_TPICKEREXEC_H
#define MIROVAN_TPICKEREXEC_H

#include "TExec.h"

// A TExec named "rcPointPicker" with the command text "mirovan::PointPicker();",
// so that listing the canvas's commands, removing this one by name and saving
// the canvas see it as before. Each event calls mirovan::PointPicker() directly,
// however: the interpreter would compile the text anew on every event and keep
// the memory each time. Without a ClassDef of its own it streams as the plain
// TExec whose command it carries, which the interpreter can still run.
class TPickerExec : public TExec {
public:
   TPickerExec();
   void Exec(const char *command = "") override;
};

#endif
