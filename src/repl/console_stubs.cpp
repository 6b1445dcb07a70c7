// The console hooks a Windows build fills in; a POSIX terminal needs none of them.
#include "repl/line_editor.h"

extern "C" {
void zorv_win32_console_setup() {}
void zorv_win32_console_restore() {}
void zorv_win32_raw_enable() {}
void zorv_win32_raw_disable() {}
}
