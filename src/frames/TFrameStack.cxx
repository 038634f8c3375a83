/*
 * Gives the byte size and the printable name of each sample type.
 */
#include "TFrameStack.h"

std::size_t TFrameStack::SampleSize(ESample s)
{
   switch (s) {
   case kUInt8:
   case kInt8: return 1;
   case kUInt16:
   case kInt16: return 2;
   case kUInt32:
   case kInt32:
   case kFloat: return 4;
   case kDouble: return 8;
   }
   return 0;
}

const char *TFrameStack::SampleName(ESample s)
{
   // Indexed by the enum's value, so the order must follow ESample's.
   static const char *const names[] = {"uint8", "uint16", "uint32", "int8", "int16", "int32", "float", "double"};
   return names[s];
}
