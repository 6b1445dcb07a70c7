/* ---- Unicode lookups over the program's tables ------------------------------------------ */
/* A membership table is n pairs lo, hi sorted by lo; a case table n triples lo, hi, delta. */
ZORV_UNUSED static int zorv_umem(const int* t, int n, int64_t c){
  int lo=0, hi=n-1;
  while(lo <= hi){
    int mid=lo+(hi-lo)/2;
    if(c < t[2*mid]) hi=mid-1;
    else if(c > t[2*mid+1]) lo=mid+1;
    else return 1;
  }
  return 0;
}
ZORV_UNUSED static int64_t zorv_umap(const int* t, int n, int64_t c){
  int lo=0, hi=n-1;
  while(lo <= hi){
    int mid=lo+(hi-lo)/2;
    if(c < t[3*mid]) hi=mid-1;
    else if(c > t[3*mid+1]) lo=mid+1;
    else return c+t[3*mid+2];
  }
  return c;
}
ZORV_UNUSED static zorv zorv_chr_upper(zorv ch){ return zorv_chr(zorv_umap(U_upper, U_upper_n, CHRCP(ch))); }
ZORV_UNUSED static zorv zorv_chr_lower(zorv ch){ return zorv_chr(zorv_umap(U_lower, U_lower_n, CHRCP(ch))); }
ZORV_UNUSED static zorv zorv_chr_isalpha(zorv ch){ return MK_BOOL(zorv_umem(U_letter, U_letter_n, CHRCP(ch))); }
/* uClassMem: False unless the class id and the code point are immediates in range. */
ZORV_UNUSED static zorv zorv_chr_inclass(zorv k, zorv c){
  if(!IS_INT(k) || !IS_INT(c)) return zorv_false;
  int64_t id=GET_INT(k), cp=GET_INT(c);
  if(id < 0 || id >= U_nclass || cp < 0 || cp > 0x10FFFF) return zorv_false;
  return MK_BOOL(zorv_umem(U_class_tab[id], U_class_len[id], cp));
}
/* uClassId: the id of a class name compared byte for byte, or -1. */
ZORV_UNUSED static zorv zorv_chr_classid(zorv s){
  int64_t n=STRLEN(s);
  for(int i=0; i < U_ncid; i++){
    size_t l=strlen(U_cid_name[i]);
    if((int64_t)l==n && memcmp(U_cid_name[i], STRPTR(s), l)==0) return MK_INT(U_cid_id[i]);
  }
  return MK_INT(-1);
}
