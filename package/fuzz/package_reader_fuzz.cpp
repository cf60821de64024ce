// Whole package files through the reader, with a fixed key and file name.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetUpFuzzKeys();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  ReadPackageBytes(data, size);
  return 0;
}
