// What most targets set up before the first input: their scratch directory and a quiet console.
// libFuzzer calls LLVMFuzzerInitialize when the target has one. This one is weak: a target that
// needs more (the shipped settings, a key) defines its own, which takes its place.
#include "fuzz_support.h"

extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int*, char***) {
  kestrix::fuzz::scratch_dir();
  kestrix::fuzz::quiet_console();
  return 0;
}
