// The project's programs run as a user runs them, and their text output.
#ifndef MIROVAN_TESTS_PROGRAMS_H
#define MIROVAN_TESTS_PROGRAMS_H

#include <string>
#include <vector>

struct ProgramRun {
   int status;
   std::string out, err;
};

// Runs build/bin/<program> with `args` (a shell command line) in `cwd`,
// standard input empty, with the environment assignments `env` ("A=1 B=2")
// before it; `scratch` is a directory for the captured output.
ProgramRun RunProgram(const std::string &program, const std::string &args, const std::string &scratch,
                      const std::string &cwd = ".", const std::string &env = "");

// Starts build/bin/<program> with these arguments (no shell between), its
// output into `scratch`; the process id, for kill() and waitpid().
int StartProgram(const std::string &program, const std::vector<std::string> &args, const std::string &scratch);

std::string Slurp(const std::string &path);
std::vector<std::string> Lines(const std::string &text);
bool Exists(const std::string &path);
// Waits up to a minute for `path` to appear; whether it did.
bool Appears(const std::string &path);
// Mounting a small file system needs root and a mount namespace of our own;
// where the machine allows it, `script` runs in one with a tmpfs of `options`
// ("size=256k", "ro,size=256k") at `dir`. False when it cannot be mounted here.
bool InTmpfs(const std::string &dir, const std::string &options, const std::string &script);

#endif
