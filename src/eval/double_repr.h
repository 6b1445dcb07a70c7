// The text of a double as six significant digits in the "%g" style, computed from the
// double's 17-digit decimal expansion so it is the same on every host.
#pragma once

#include <string>

namespace zorv::Double_repr {

// "nan", "inf", "-inf", "0", "-0", "0.1", "1e+06", "1.23457e+08", "4.94066e-324"...
std::string glibc_g(double x);

}  // namespace zorv::Double_repr
