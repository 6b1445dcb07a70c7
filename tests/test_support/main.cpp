// The main of every unit-test executable: GoogleTest on the same large stack as the driver.
#include <gtest/gtest.h>

#include "support/big_stack.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return zorv::Big_stack::run([] { return RUN_ALL_TESTS(); });
}
