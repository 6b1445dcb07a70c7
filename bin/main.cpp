// The program entry: runs the driver on a thread with a large stack, and turns whatever
// escapes it into an exit status (an exit request's own, 70 for anything else).
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "common/version.h"
#include "support/big_stack.h"
#include "support/failure.h"

namespace {

int main_args(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-v")) {
    std::printf("zorv %s\n", zorv::Version::full().c_str());
    return 0;
  }
  // The command driver is not built yet: only --version is understood.
  std::fprintf(stderr, "error: usage: zorv --version\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    int status = zorv::Big_stack::run([&] { return main_args(args); });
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
