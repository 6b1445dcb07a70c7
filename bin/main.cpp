// The program entry: fills the driver's hooks with the manual's code, runs the driver on a
// thread with a large stack, and turns whatever escapes it into an exit status (an exit
// request's own, 1 for running out of memory, 70 for anything else); output that could not
// be written turns success into a failure.
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/args.h"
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
  // `check` is measured by its speed alone; the other commands (a run above all) keep their
  // memory small. See `commit_heaps_at_once`.
  if (zorv::Cli::command_word(args) == "check") zorv::Allocator::commit_heaps_at_once();
  // The driver's thread ends the process itself: ending the thread first would make the
  // allocator walk every page of the thread's heap (2 % of a hello-world run, more the larger
  // the heap), work that the end of the process makes needless.
  return zorv::Big_stack::run([&]() -> int {
    int status = zorv::Cli::Entry::guarded([&] { return zorv::Cli::main_args(args); });
    std::exit(zorv::Cli::Entry::after_output_written(status));
  });
}
