// The terminating-lets derogation: a process-wide switch, off at start, set by the
// command line's `--assume-terminating-lets`; the environment variable
// ZORV_ASSUME_TERMINATING_LETS (any value) turns it on too, read at each question.
#pragma once

namespace zorv::Derogations {

void set_switch(bool on);
bool active();

}  // namespace zorv::Derogations
