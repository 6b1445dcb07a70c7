// The exit status of a driver run, whatever ended it.
#include "cli/entry.h"

#include <cstdio>
#include <exception>
#include <new>

#include "pipeline/ctfe.h"
#include "support/failure.h"
#include "support/out_of_memory.h"

namespace zorv::Cli::Entry {

namespace {

// Standard output is flushed before an error is written, so the two read in order.
int internal_failure(const char* what) {
  std::fflush(stdout);
  std::fprintf(stderr, "zorv: internal compiler error: %s\n", what);
  return 70;
}

}  // namespace

int guarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (const ExitRequest& e) {
    return e.status;
  } catch (const Ctfe_error& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "error[E0420]: calcul à la compilation impossible — %s\n", e.what());
    return 1;
  } catch (const InternalError& e) {
    return internal_failure(e.what());
  } catch (const std::bad_alloc&) {
    // The work's trees are freed by now; the message was rendered before it was needed.
    std::fflush(stdout);
    Out_of_memory::report();
    return Out_of_memory::exit_status;
  } catch (const std::exception& e) {
    return internal_failure(e.what());
  } catch (...) {
    return internal_failure("unknown exception");
  }
}

int after_output_written(int status) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return status;
  std::fprintf(stderr, "zorv: the standard output could not be written in full\n");
  return status == 0 ? 1 : status;
}

}  // namespace zorv::Cli::Entry
