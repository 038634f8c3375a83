/*
 * Runs the Python script through the shell, keeping its standard error in a log that becomes the
 * returned message when it fails.
 */
#include "Beamline.h"

#include "Programs.h"

#include <cstdlib>

std::string WriteBeamlineFiles(const std::string &dir)
{
   const std::string log = dir + "/beamline.err";
   const std::string command = std::string(MIROVAN_PYTHON_EXE) + " " + MIROVAN_SOURCE_DIR +
                               "/tests/support/beamline.py " + dir + " 2>" + log;
   if (std::system(command.c_str()) != 0)
      return "beamline.py failed: " + Slurp(log);
   return "";
}
