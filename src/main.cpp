// kestrix: the daily claiming work for several QQ accounts.
#include "app/command_line.h"
#include "app/run.h"
#include "core/trust_store.h"

int main(int argc, char** argv) {
  kestrix::http::keep_openssl_configuration_out();
  if (const auto status = kestrix::handle_command_line(argc, argv)) return *status;
  kestrix::startup();
  return kestrix::run_program();
}
