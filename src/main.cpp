// kestrix: the daily claiming work for several QQ accounts.
#include "app/command_line.h"
#include "app/run.h"

int main(int argc, char** argv) {
  if (const auto status = kestrix::handle_command_line(argc, argv)) return *status;
  kestrix::startup();
  return kestrix::run_program();
}
