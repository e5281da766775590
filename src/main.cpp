// kestrix: the daily claiming work for several QQ accounts.
#include "app/run.h"

int main() {
  kestrix::startup();
  return kestrix::run_program();
}
