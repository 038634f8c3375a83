// Every test runs against real ROOT in batch mode: canvases are real objects
// without windows, and events are driven through their own HandleInput.
#include "TROOT.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

// Sanitizer builds: ROOT keeps some objects until exit by design, and the
// library never deletes the histograms it hands to ROOT; leaks are not errors.
extern "C" const char *__asan_default_options()
{
   return "detect_leaks=0:detect_odr_violation=0";
}
extern "C" const char *__ubsan_default_options()
{
   return "print_stacktrace=1";
}

int main(int argc, char **argv)
{
   testing::InitGoogleTest(&argc, argv);
   // Where tests find the project's programs and libraries, also for the
   // interpreters and programs they start.
   const char *libs = std::getenv("LD_LIBRARY_PATH");
   setenv("LD_LIBRARY_PATH", (std::string(MIROVAN_LIB_DIR) + (libs ? std::string(":") + libs : "")).c_str(), 1);
   setenv("ROOT_INCLUDE_PATH", MIROVAN_SOURCE_DIR "/include", 0);
   setenv("MIROVAN_BIN", MIROVAN_BIN_DIR, 0);
   setenv("MIROVAN_SOURCE", MIROVAN_SOURCE_DIR, 0);
   setenv("ROOT_BIN", ROOT_BIN_DIR, 0);
   gROOT->SetBatch(true);
   return RUN_ALL_TESTS();
}
