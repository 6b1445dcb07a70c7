/*
 * Combines a plain flag with a live environment lookup, so set_switch(false) cannot override a
 * variable that is set.
 */
#include "common/derogations.h"

#include <cstdlib>

namespace zorv::Derogations {

namespace {
bool derogation_switch = false;
}

void set_switch(bool on) { derogation_switch = on; }

bool active() { return derogation_switch || std::getenv("ZORV_ASSUME_TERMINATING_LETS") != nullptr; }

}  // namespace zorv::Derogations
