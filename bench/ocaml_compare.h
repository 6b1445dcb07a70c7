// Timing `ocamlc -i` (Debian's `ocaml-nox`) on an OCaml program, for the benchmarks that
// compare a stage of zorv with the OCaml compiler's type inference on the same program.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace zorv::Bench {

// Seconds `ocamlc -i` takes on the program (best of three), or a negative value when the
// compiler is missing or refuses the program.
inline double ocamlc_seconds(const std::string& program) {
  char dir[] = "/tmp/zorv_ocaml_compareXXXXXX";
  if (!mkdtemp(dir)) return -1;
  std::string file = std::string(dir) + "/prog.ml";
  std::ofstream(file) << program;
  std::string cmd = "cd " + std::string(dir) + " && ocamlc -i prog.ml > /dev/null 2>&1";
  double best = -1;
  for (int r = 0; r < 3; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (rc != 0) {
      best = -1;
      break;
    }
    if (best < 0 || secs < best) best = secs;
  }
  std::remove(file.c_str());
  rmdir(dir);
  return best;
}

}  // namespace zorv::Bench
