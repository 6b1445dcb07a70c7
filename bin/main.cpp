// The program entry: runs the driver on a thread with a large stack, and turns whatever
// escapes it into an exit status (an exit request's own, 70 for anything else); output that
// could not be written turns success into a failure.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "errors/render.h"
#include "pipeline/ctfe.h"
#include "support/allocator.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "support/fatal_signal.h"

namespace {

// Standard output is flushed before an error is written, so the two read in order.
int internal_failure(const char* what) {
  std::fflush(stdout);
  std::fprintf(stderr, "zorv: internal compiler error: %s\n", what);
  return 70;
}

// Output that could not be written (a full disk, a closed standard output) is lost: the
// process must not then report success.
int after_output_written(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "zorv: the standard output could not be written in full\n");
  return status == 0 ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
  zorv::Allocator::set_up();
  zorv::Fatal_signal::install();
  // Diagnostics that the manual documents end with the line naming `zorv explain`.
  zorv::errors::Render::set_explain_hint(true);
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = 0;
  try {
    status = zorv::Big_stack::run([&] { return zorv::Cli::main_args(args); });
  } catch (const zorv::ExitRequest& e) {
    status = e.status;
  } catch (const zorv::Ctfe_error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "error[E0420]: calcul à la compilation impossible — %s\n", e.what());
    status = 1;
  } catch (const zorv::InternalError& e) {
    status = internal_failure(e.what());
  } catch (const std::exception& e) {
    status = internal_failure(e.what());
  } catch (...) {
    status = internal_failure("unknown exception");
  }
  return after_output_written(status);
}
