/*
 * Runs the built programs for the tests and reads back what they leave. RunProgram goes through a
 * shell, waits and returns the texts; StartProgram spawns directly and returns at once, leaving
 * the caller to wait for the process. Both name the output files after the program, so two runs of
 * one program at the same time need different scratch directories.
 */
#include "Programs.h"

#include "TSystem.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

ProgramRun RunProgram(const std::string &program, const std::string &args, const std::string &scratch,
                      const std::string &cwd, const std::string &env)
{
   const char *bin = gSystem->Getenv("MIROVAN_BIN");
   const std::string here = gSystem->WorkingDirectory();
   // The paths are absolute because the command changes to cwd first; scratch is therefore given
   // relative to the present directory.
   const std::string out = here + "/" + scratch + "/" + program + ".out", err = here + "/" + scratch + "/" + program + ".err";
   const std::string command = "cd " + cwd + " && " + env + " " + std::string(bin ? bin : ".") + "/" + program + " " + args +
                               " >" + out + " 2>" + err + " </dev/null";
   const int raw = std::system(command.c_str());
   return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
}

int StartProgram(const std::string &program, const std::vector<std::string> &args, const std::string &scratch)
{
   const char *bin = gSystem->Getenv("MIROVAN_BIN");
   const std::string path = std::string(bin ? bin : ".") + "/" + program;
   std::vector<char *> argv{const_cast<char *>(path.c_str())};
   for (const std::string &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
   argv.push_back(nullptr);
   const std::string out = scratch + "/" + program + ".out", err = scratch + "/" + program + ".err";
   posix_spawn_file_actions_t files;
   posix_spawn_file_actions_init(&files);
   posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
   posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
   posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
   pid_t pid = -1;
   if (posix_spawn(&pid, path.c_str(), &files, nullptr, argv.data(), environ) != 0)
      pid = -1;
   posix_spawn_file_actions_destroy(&files);
   return pid;
}

std::string Slurp(const std::string &path)
{
   // A file that cannot be opened gives an empty string, just as an empty file does.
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
   // AccessPathName returns true when the path cannot be accessed, hence the negation.
   return !gSystem->AccessPathName(path.c_str());
}

bool Appears(const std::string &path)
{
   for (int i = 0; i < 6000 && !Exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   return Exists(path);
}

bool InTmpfs(const std::string &dir, const std::string &options, const std::string &script)
{
   if (geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0)
      return false;
   gSystem->mkdir(dir.c_str(), true);
   // The script stands inside single quotes, so it can hold none itself. Exit code 99 is kept for
   // a failed mount; other results count as run. The tmpfs goes away with its namespace, so
   // results must be written outside dir.
   const std::string command = "unshare -m sh -c 'mount -t tmpfs -o " + options + " tmpfs " + dir + " || exit 99; " +
                               script + "'";
   const int raw = std::system(command.c_str());
   return !(WIFEXITED(raw) && WEXITSTATUS(raw) == 99);
}
