// The main of zorv_test_tools, the one executable of the tests' helper programs: runs the tool
// named by the link it is called through (build-test/tools/parse-dump) or by its first argument.
#include "multi_program.h"

int main(int argc, char** argv) { return zorv::Multi_program::run("zorv_test_tools", argc, argv); }
