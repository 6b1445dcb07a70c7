// The Linux numbering of the named signals.
#include "common/signal_posix.h"

namespace zorv::Signal_posix {

int numero(int signal) {
  // Indexed by -identity - 1, in the order of the enum.
  static constexpr int numbers[] = {6,  14, 8,  1,  4,  2,  9,  13, 3,  11, 15, 10, 12, 17,
                                    18, 19, 20, 21, 22, 26, 27, 7,  29, 31, 5,  23, 24, 25};
  if (signal >= 0) return signal;
  int i = -signal - 1;
  if (i < static_cast<int>(sizeof numbers / sizeof numbers[0])) return numbers[i];
  return -signal;
}

}  // namespace zorv::Signal_posix
