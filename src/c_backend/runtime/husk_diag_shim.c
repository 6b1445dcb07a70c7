/* Counting wrapper of the husk release (rc diagnostics). */
#ifdef ZORV_RC_DIAG
static inline void zorv_diag_husk_free(zorv v, long line){
  zorv_diag_husk_sites++; zorv_diag_line_husk[ZORV_DIAG_LINE(line)]++;
  zorv_husk_free(v);
}
#define zorv_husk_free(v) zorv_diag_husk_free((v), __LINE__)
#endif
