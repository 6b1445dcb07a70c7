// What every fuzz target of this folder shares: the input size libFuzzer may grow inputs to
// (64 KiB, the size of a large course program) unless -max_len is given on the command line.
#pragma once

#include <cstring>
#include <vector>

namespace zorv::Fuzz_options {

inline constexpr const char* default_max_len = "-max_len=65536";

// Adds default_max_len to libFuzzer's arguments when none names a maximum length.
inline void add_default_max_len(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return;
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.push_back(const_cast<char*>(default_max_len));
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
}

// Work a target does once, before libFuzzer times any input (set by the target's own
// static initialiser): what the first input would otherwise pay for counts toward its
// time-out, and a worker restarted after a time-out would pay for it again.
inline void (*prepare)() = nullptr;

}  // namespace zorv::Fuzz_options

// libFuzzer calls this once, before it reads its flags.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  zorv::Fuzz_options::add_default_max_len(argc, argv);
  if (zorv::Fuzz_options::prepare) zorv::Fuzz_options::prepare();
  return 0;
}
