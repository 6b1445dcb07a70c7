/* Counting wrappers of the force and run sites (rc diagnostics). */
#ifdef ZORV_RC_DIAG
static inline zorv zorv_diag_force(zorv v){ zorv_diag_force_site++; return zorv_force(v); }
static inline zorv zorv_diag_force_field(zorv v){ zorv_diag_ff_site++; return zorv_force_field(v); }
static inline zorv zorv_diag_run_comp(zorv v){ zorv_diag_runcomp_site++; return zorv_run_comp(v); }
#define zorv_force(v) zorv_diag_force(v)
#define zorv_force_field(v) zorv_diag_force_field(v)
#define zorv_run_comp(v) zorv_diag_run_comp(v)
#endif
