// kestrix: the daily claiming work for several QQ accounts.
#include "core/run.h"

int main() {
  kestrix::startup();
  return kestrix::run_program();
}
