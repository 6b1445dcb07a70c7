/*
 * Exits with 256, whose low eight bits are all 0.
 */
#include "kit.h"
int main(void){
  KIT_START();
  kit_say("bye");
  zorv_sys_exit(MK_INT(256));
}
