// The program entry: runs the driver on a thread with a large stack, and turns whatever
// escapes it into an exit status (an exit request's own, 70 for anything else).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/driver.h"
#include "support/allocator.h"
#include "support/big_stack.h"
#include "support/failure.h"

int main(int argc, char** argv) {
  zorv::Allocator::set_up();
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    int status = zorv::Big_stack::run([&] { return zorv::Cli::main_args(args); });
    std::fflush(stdout);
    return status;
  } catch (const zorv::ExitRequest& e) {
    std::fflush(stdout);
    return e.status;
  } catch (const zorv::InternalError& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zorv: internal compiler error: %s\n", e.what());
    return 70;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "zorv: internal compiler error: %s\n", e.what());
    return 70;
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "zorv: internal compiler error: unknown exception\n");
    return 70;
  }
}
