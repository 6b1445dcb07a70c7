// Signal identities to POSIX (Linux) signal numbers. Named signals are negative
// identities; a non-negative identity is already a signal number.
#pragma once

namespace zorv::Signal_posix {

enum Signal : int {
  sigabrt = -1, sigalrm = -2, sigfpe = -3, sighup = -4, sigill = -5, sigint = -6,
  sigkill = -7, sigpipe = -8, sigquit = -9, sigsegv = -10, sigterm = -11, sigusr1 = -12,
  sigusr2 = -13, sigchld = -14, sigcont = -15, sigstop = -16, sigtstp = -17, sigttin = -18,
  sigttou = -19, sigvtalrm = -20, sigprof = -21, sigbus = -22, sigpoll = -23, sigsys = -24,
  sigtrap = -25, sigurg = -26, sigxcpu = -27, sigxfsz = -28,
};

// The POSIX number of a named signal; a non-negative number unchanged; any other
// negative identity its absolute value.
int numero(int signal);

}  // namespace zorv::Signal_posix
