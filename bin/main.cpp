// The program entry: fills the driver's hooks with the manual's code, runs the driver on a
// thread with a large stack, and turns whatever escapes it into an exit status (an exit
// request's own, 1 for running out of memory, 70 for anything else); output that could not
// be written turns success into a failure.
#include <string>
#include <vector>

#include "cli/driver.h"
#include "cli/entry.h"
#include "errors/render.h"
#include "manuel/manual_site.h"
#include "manuel/page_check.h"
#include "support/allocator.h"
#include "support/big_stack.h"
#include "support/fatal_signal.h"
#include "support/out_of_memory.h"

int main(int argc, char** argv) {
  zorv::Allocator::set_up();
  zorv::Fatal_signal::install();
  zorv::Out_of_memory::install();
  zorv::Page_check::install();
  zorv::Manual_site::install();
  // Diagnostics that the manual documents end with the line naming `zorv explain`.
  zorv::errors::Render::set_explain_hint(true);
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = zorv::Cli::Entry::guarded(
      [&] { return zorv::Big_stack::run([&] { return zorv::Cli::main_args(args); }); });
  return zorv::Cli::Entry::after_output_written(status);
}
