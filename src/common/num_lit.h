// The printed form of a decimal literal: enough digits to read back the same number.
#pragma once

#include <string>

namespace zorv::Num_lit {

// "%.17g", with ".0" appended when the text has none of '.', 'e' and 'n':
// 1.0 -> "1.0", 0.1 -> "0.10000000000000001", 1e21 -> "1e+21", infinity -> "inf".
std::string decimal(double x);

}  // namespace zorv::Num_lit
