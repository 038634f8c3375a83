#include "Programs.h"

#include "TSystem.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sys/wait.h>

ProgramRun RunProgram(const std::string &program, const std::string &args, const std::string &scratch,
                      const std::string &cwd, const std::string &env)
{
   const char *bin = gSystem->Getenv("MIROVAN_BIN");
   const std::string here = gSystem->WorkingDirectory();
   const std::string out = here + "/" + scratch + "/" + program + ".out", err = here + "/" + scratch + "/" + program + ".err";
   const std::string command = "cd " + cwd + " && " + env + " " + std::string(bin ? bin : ".") + "/" + program + " " + args +
                               " >" + out + " 2>" + err + " </dev/null";
   const int raw = std::system(command.c_str());
   return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
}

std::string Slurp(const std::string &path)
{
   std::ifstream in(path);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

std::vector<std::string> Lines(const std::string &text)
{
   std::vector<std::string> lines;
   std::istringstream in(text);
   for (std::string line; std::getline(in, line);)
      lines.push_back(line);
   return lines;
}

bool Exists(const std::string &path)
{
   return !gSystem->AccessPathName(path.c_str());
}
