// What the programs share to read their command lines.
#ifndef MIROVAN_TOOLS_COMMANDLINE_H
#define MIROVAN_TOOLS_COMMANDLINE_H

#include "TAnalysisFile.h"

#include "TString.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

// A whole number of at most nine digits, an optional "+" before it, and at
// least `lowest`.
inline bool ParseInt(const TString &text, int lowest, int &value)
{
   TString t(text);
   if (t.BeginsWith("+"))
      t.Remove(0, 1);
   if (t.IsNull() || !t.IsDigit() || t.Length() > 9)
      return false;
   value = t.Atoi();
   return value >= lowest;
}

// The CPU quota of the control group at `dir` and its parents up to `root`,
// in cores (cgroup v2 "cpu.max", v1 "cpu.cfs_quota_us"); 0 when none.
inline double CgroupQuota(std::string root, std::string dir)
{
   double quota = 0;
   for (;;) {
      const std::string at = root + dir;
      double q = -1, period = 0;
      std::ifstream v2(at + "/cpu.max");
      std::string max;
      if (v2 >> max >> period && max != "max")
         q = std::atof(max.c_str());
      std::ifstream v1q(at + "/cpu.cfs_quota_us"), v1p(at + "/cpu.cfs_period_us");
      double q1 = -1, p1 = 0;
      if (v1q >> q1 && v1p >> p1 && q1 > 0 && p1 > 0) {
         q = q1;
         period = p1;
      }
      if (q > 0 && period > 0)
         quota = quota > 0 ? std::min(quota, q / period) : q / period;
      if (dir.empty() || dir == "/")
         return quota;
      dir = dir.substr(0, dir.find_last_of('/'));
   }
}

// The cores this process may use: those of its CPU affinity, and no more than
// its control group's CPU quota (rounded up) allows.
inline int UsableCores()
{
   int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
   cpu_set_t set;
   if (sched_getaffinity(0, sizeof set, &set) == 0)
      cores = std::max(1, CPU_COUNT(&set));
   std::ifstream groups("/proc/self/cgroup");
   double quota = 0;
   for (std::string line; std::getline(groups, line);) {
      // "0::/path" (v2) or "4:cpu,cpuacct:/path" (v1)
      const std::size_t a = line.find(':'), b = line.find(':', a + 1);
      if (a == std::string::npos || b == std::string::npos)
         continue;
      const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",", path = line.substr(b + 1);
      double q = 0;
      if (controllers == ",,")
         q = CgroupQuota("/sys/fs/cgroup", path);
      else if (controllers.find(",cpu,") != std::string::npos)
         for (const char *mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpuacct,cpu"})
            if (q <= 0)
               q = CgroupQuota(mount, path);
      if (q > 0)
         quota = quota > 0 ? std::min(quota, q) : q;
   }
   if (quota > 0)
      cores = std::min(cores, std::max(1, static_cast<int>(std::ceil(quota - 1e-9))));
   return cores;
}

// The threads asked for, or every usable core when none (0) are.
inline int ThreadsOrCores(int threads)
{
   return threads > 0 ? threads : UsableCores();
}

// True when n threads can run at once (each waits until all are there); else
// false with the system's reason. A run checks this before it starts to fit,
// so that a thread that cannot be started is an error and not an abort.
inline bool ThreadsStart(int n, std::string &why)
{
   std::mutex m;
   std::condition_variable go;
   bool all = false;
   std::vector<std::thread> threads;
   try {
      for (int i = 0; i < n; ++i)
         threads.emplace_back([&] {
            std::unique_lock<std::mutex> hold(m);
            go.wait(hold, [&] { return all; });
         });
   } catch (const std::system_error &e) {
      why = e.code().message();
   }
   {
      std::lock_guard<std::mutex> hold(m);
      all = true;
   }
   go.notify_all();
   for (std::thread &t : threads)
      t.join();
   return static_cast<int>(threads.size()) == n;
}

// The program's name in its last line, for what ends it without unwinding.
inline const char *&ProgramName()
{
   static const char *name = "program";
   return name;
}

[[noreturn]] inline void EndUncaught()
{
   TAnalysisFile::RemoveLeftovers();
   const char *what = "an unexpected failure";
   try {
      if (std::exception_ptr e = std::current_exception())
         std::rethrow_exception(e);
   } catch (const std::bad_alloc &) {
      what = "out of memory";
   } catch (...) {
   }
   fprintf(stderr, "%s error - %s\n", ProgramName(), what);
   std::_Exit(1);
}

// Runs a program's body: what nothing below caught (out of memory, a thread
// that cannot be started, anything else) ends it with one line
// "PROGRAM error - ..." and exit status 1, after the clean-up of its output
// (unwinding destroys it; without unwinding, as a signal would).
inline int RunGuarded(const char *program, const std::function<int()> &body)
{
   ProgramName() = program;
   std::set_terminate(EndUncaught);
   TString what;
   try {
      return body();
   } catch (const std::bad_alloc &) {
      what = "out of memory";
   } catch (const std::system_error &e) {
      what = TString("the system refused: ") + e.code().message().c_str();
   } catch (const std::exception &e) {
      what = e.what();
   } catch (...) {
      what = "an unexpected failure";
   }
   fprintf(stderr, "%s error - %s\n", program, what.Data());
   return 1;
}

#endif
