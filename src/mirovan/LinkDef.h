#ifdef __CLING__
#pragma link off all globals;
#pragma link off all classes;
#pragma link off all functions;
// No streamer and no ClassDef: the class is used, never written to a file.
#pragma link C++ class mirovan-!;
#endif
