
ZORV_COLD ZORV_ONCE static void zorv_rt_oom(const char* what){ perror(what); exit(1); }

/* ---- UTF-8: one bounded decoder for every character-level operation ------------------- */
/* The first code point of p, reading at most avail (>= 1) bytes; *len gets the bytes
   consumed. A stray byte or a short sequence is U+FFFD consuming the lead and the
   continuations found; overlong forms and surrogates decode as they are. */
static inline int64_t zorv_utf8_cp(const unsigned char* p, int64_t avail, int* len){
  unsigned b=p[0];
  if(ZORV_FAST(b < 0x80)){ *len=1; return b; }
  int need; int64_t cp;
  if(b >= 0xC2 && b <= 0xDF){ need=1; cp=b & 0x1F; }
  else if(b >= 0xE0 && b <= 0xEF){ need=2; cp=b & 0x0F; }
  else if(b >= 0xF0 && b <= 0xF4){ need=3; cp=b & 0x07; }
  else { *len=1; return 0xFFFD; }
  int found=0;
  while(found < need && 1+found < avail && (p[1+found] & 0xC0)==0x80){ cp=(cp << 6) | (p[1+found] & 0x3F); found++; }
  if(found < need){ *len=1+found; return 0xFFFD; }
  *len=1+need;
  return cp;
}
/* The number of code points of a byte range, decoding as zorv_utf8_cp. */
ZORV_UNUSED static int64_t zorv_str_ulen(const char* s, int64_t len){
  const unsigned char* p=(const unsigned char*)s;
  int64_t i=0, n=0;
  while(i < len){
    if(i+8 <= len){
      uint64_t w; memcpy(&w, p+i, 8);
      if(!(w & 0x8080808080808080ull)){ i+=8; n+=8; continue; }
    }
    int l; zorv_utf8_cp(p+i, len-i, &l);
    i+=l; n++;
  }
  return n;
}
static inline int zorv_enc_utf8(int64_t cp, char* buf){
  unsigned char* b=(unsigned char*)buf;
  if(cp < 0x80){ b[0]=(unsigned char)cp; return 1; }
  if(cp < 0x800){ b[0]=(unsigned char)(0xC0 | (cp >> 6)); b[1]=(unsigned char)(0x80 | (cp & 63)); return 2; }
  if(cp < 0x10000){
    b[0]=(unsigned char)(0xE0 | (cp >> 12)); b[1]=(unsigned char)(0x80 | ((cp >> 6) & 63)); b[2]=(unsigned char)(0x80 | (cp & 63));
    return 3;
  }
  b[0]=(unsigned char)(0xF0 | (cp >> 18)); b[1]=(unsigned char)(0x80 | ((cp >> 12) & 63));
  b[2]=(unsigned char)(0x80 | ((cp >> 6) & 63)); b[3]=(unsigned char)(0x80 | (cp & 63));
  return 4;
}

/* ---- characters and strings ------------------------------------------------------------ */
/* chr: an Int (borrowed) from 0 to 0x10FFFF. */
ZORV_UNUSED static zorv zorv_chr_checked(zorv v){
  if(!IS_INT(v) || GET_INT(v) < 0 || GET_INT(v) > 0x10FFFF) zorv_fail_int(ZORV_EF_char_invalid_codepoint, v);
  return zorv_chr(GET_INT(v));
}
ZORV_UNUSED static zorv zorv_strhead(zorv s){
  if(STRLEN(s)==0){ zorv_unwind_brackets(); fprintf(stderr, ZORV_EF_string_head_empty); exit(1); }
  int l;
  return zorv_chr(zorv_utf8_cp((const unsigned char*)STRPTR(s), STRLEN(s), &l));
}
/* The rest after the first code point: a slice of the same bytes, in constant time. */
ZORV_UNUSED static zorv zorv_strtail(zorv s){
  if(STRLEN(s)==0){ zorv_unwind_brackets(); fprintf(stderr, ZORV_EF_string_tail_empty); exit(1); }
  int l;
  zorv_utf8_cp((const unsigned char*)STRPTR(s), STRLEN(s), &l);
  return zorv_str_slice(s, STRPTR(s)+l, STRLEN(s)-l);
}
ZORV_UNUSED static zorv zorv_strcons(zorv ch, zorv s){
  char e[4]; int k=zorv_enc_utf8(CHRCP(ch), e);
  int64_t n=STRLEN(s);
  char* b;
  zorv v=zorv_str_fresh(k+n, &b);
  memcpy(b, e, (size_t)k);
  if(n) memcpy(b+k, STRPTR(s), (size_t)n);
  b[k+n]=0;
  return v;
}
/* The list of the Chars of a byte range, built from the end without recursion. */
ZORV_UNUSED static zorv zorv_str_tolist(const char* p, const char* end, int64_t cons_tag, zorv nil){
  int64_t len=end-p, n=0, cap=64;
  int64_t* cps=(int64_t*)malloc((size_t)cap*sizeof *cps);
  if(!cps) zorv_rt_oom("zorv_str_tolist");
  for(int64_t i=0; i < len; ){
    int l;
    if(n==cap){ cap*=2; int64_t* q=(int64_t*)realloc(cps, (size_t)cap*sizeof *cps); if(!q) zorv_rt_oom("zorv_str_tolist"); cps=q; }
    cps[n++]=zorv_utf8_cp((const unsigned char*)p+i, len-i, &l);
    i+=l;
  }
  zorv xs=zorv_inc(nil);
  for(int64_t i=n-1; i >= 0; i--){
    zorv c=zorv_alloc(cons_tag, 2);
    CELL(c)->f[0]=zorv_chr(cps[i]); CELL(c)->f[1]=xs;
    xs=c;
  }
  free(cps);
  return xs;
}
/* The String of a list of Chars (borrowed), forcing the spine and the elements. */
ZORV_UNUSED static zorv zorv_str_fromlist(zorv xs, int64_t cons_tag){
  int64_t total=0; char e[4];
  for(zorv p=zorv_force(xs); IS_HEAP(p) && p && TAGOF(p)==cons_tag; p=zorv_force(CELL(p)->f[1]))
    total+=zorv_enc_utf8(CHRCP(zorv_force(CELL(p)->f[0])), e);
  char* b=zorv_strbuf((size_t)total+1);
  int64_t at=0;
  for(zorv p=zorv_force(xs); IS_HEAP(p) && p && TAGOF(p)==cons_tag; p=zorv_force(CELL(p)->f[1]))
    at+=zorv_enc_utf8(CHRCP(zorv_force(CELL(p)->f[0])), b+at);
  b[total]=0;
  return zorv_str_take(b, total);
}

/* ---- Double text ----------------------------------------------------------------------- */
/* Six significant digits in the "%g" layout, rounded (ties to even) on the 17-digit
   expansion of the double, so the text is the same on every host: "0.1", "1e+06",
   "1.23457e+08", "inf", "-0". */
static int zorv_dbl_text(double x, char* out){
  if(isnan(x)) return sprintf(out, "nan");
  if(isinf(x)) return sprintf(out, x > 0 ? "inf" : "-inf");
  if(x==0) return sprintf(out, signbit(x) ? "-0" : "0");
  char t[40];
  snprintf(t, sizeof t, "%.16e", fabs(x));
  char dg[17]; dg[0]=t[0];
  memcpy(dg+1, t+2, 16);
  int e=atoi(strchr(t, 'e')+1);
  char m[7]; memcpy(m, dg, 6); m[6]=0;
  int outcome=0;
  for(int i=6; i < 17 && outcome==0; i++){
    char tie=i==6 ? '5' : '0';
    if(dg[i]!=tie) outcome=dg[i] > tie ? 1 : -1;
  }
  if(outcome > 0 || (outcome==0 && (m[5]-'0') % 2==1)){
    int i=5;
    while(i >= 0 && m[i]=='9') m[i--]='0';
    if(i < 0){ memcpy(m, "100000", 6); e++; } else m[i]++;
  }
  int kept=6;
  char* o=out;
  if(x < 0) *o++='-';
  if(e < -4 || e >= 6){
    while(kept > 1 && m[kept-1]=='0') kept--;
    *o++=m[0];
    if(kept > 1){ *o++='.'; memcpy(o, m+1, (size_t)kept-1); o+=kept-1; }
    o+=sprintf(o, "e%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
  } else if(e >= 0){
    memcpy(o, m, (size_t)e+1); o+=e+1;
    while(kept > e+1 && m[kept-1]=='0') kept--;
    if(kept > e+1){ *o++='.'; memcpy(o, m+e+1, (size_t)(kept-e-1)); o+=kept-e-1; }
  } else {
    *o++='0'; *o++='.';
    for(int i=0; i < -e-1; i++) *o++='0';
    while(kept > 1 && m[kept-1]=='0') kept--;
    memcpy(o, m, (size_t)kept); o+=kept;
  }
  *o=0;
  return (int)(o-out);
}
/* The value-syntax text of a Double: -0.0 and 0.0 are "0.0"; ".0" is added to a text
   without a point, an exponent or a letter n. */
static int zorv_dbl_value_text(double x, char* out){
  if(x==0) return sprintf(out, "0.0");
  int n=zorv_dbl_text(x, out);
  if(!strpbrk(out, ".en")){ memcpy(out+n, ".0", 3); n+=2; }
  return n;
}
/* showDouble: "nan" for every NaN. */
ZORV_UNUSED static zorv zorv_dbl_g(double x){ char b[48]; int n=zorv_dbl_text(x, b); return zorv_str_n(b, n); }
ZORV_UNUSED static void zorv_show_dbl(double x){ char b[48]; zorv_dbl_value_text(x, b); fputs(b, stdout); }
/* doubleShortest of a finite, non-negative x: the shortest digits that read back as x, a
   colon and the decimal exponent ("1:-1" for 0.1, "0:0" for 0). */
ZORV_UNUSED static zorv zorv_dbl_shortest(double x){
  if(x==0) return zorv_str("0:0");
  char t[48];
  int p=1;
  for(; p <= 16; p++){
    snprintf(t, sizeof t, "%.*e", p-1, x);
    if(strtod(t, 0)==x) break;
  }
  if(p > 16) snprintf(t, sizeof t, "%.*e", 16, x);
  char out[64]; int n=0;
  char* ep=strchr(t, 'e');
  for(char* q=t; q < ep; q++) if(*q!='.') out[n++]=*q;
  n+=sprintf(out+n, ":%ld", strtol(ep+1, 0, 10));
  return zorv_str_n(out, n);
}

/* ---- value syntax of strings and characters --------------------------------------------- */
static const char zorv_hexd[]="0123456789abcdef";
/* The quoted text of a byte string into b (room for 4 bytes per byte plus 3). */
static size_t zorv_qstr_into(const char* s, int64_t len, char* b){
  size_t o=0;
  b[o++]='"';
  for(int64_t i=0; i < len; i++){
    unsigned char c=(unsigned char)s[i];
    switch(c){
      case '"': b[o++]='\\'; b[o++]='"'; break;
      case '\\': b[o++]='\\'; b[o++]='\\'; break;
      case '\n': b[o++]='\\'; b[o++]='n'; break;
      case '\t': b[o++]='\\'; b[o++]='t'; break;
      case '\r': b[o++]='\\'; b[o++]='r'; break;
      default:
        if(c < 0x20){ b[o++]='\\'; b[o++]='x'; b[o++]=zorv_hexd[c >> 4]; b[o++]=zorv_hexd[c & 15]; }
        else b[o++]=(char)c;
    }
  }
  b[o++]='"';
  b[o]=0;
  return o;
}
static size_t zorv_qchar_into(int64_t cp, char* b){
  size_t o=0;
  b[o++]='\'';
  switch(cp){
    case '\n': b[o++]='\\'; b[o++]='n'; break;
    case '\t': b[o++]='\\'; b[o++]='t'; break;
    case '\r': b[o++]='\\'; b[o++]='r'; break;
    case '\\': b[o++]='\\'; b[o++]='\\'; break;
    case '\'': b[o++]='\\'; b[o++]='\''; break;
    default: o+=(size_t)zorv_enc_utf8(cp, b+o);
  }
  b[o++]='\'';
  b[o]=0;
  return o;
}
ZORV_UNUSED static void zorv_print_str(const char* s, int64_t len){
  char* b=(char*)malloc((size_t)len*4+3);
  if(!b) zorv_rt_oom("zorv_print_str");
  size_t n=zorv_qstr_into(s, len, b);
  fwrite(b, 1, n, stdout);
  free(b);
}
ZORV_UNUSED static void zorv_show_char(int64_t cp){ char b[16]; size_t n=zorv_qchar_into(cp, b); fwrite(b, 1, n, stdout); }

/* ---- readInt --------------------------------------------------------------------------- */
/* The bounds [*a, *z) of s without the blanks (space, tab, line feed, form feed, carriage
   return) at either end. */
ZORV_UNUSED static void zorv_trim_blanks(zorv s, int64_t* a, int64_t* z){
  const char* p=STRPTR(s);
  int64_t i=0, j=STRLEN(s);
#define ZORV_TB_SPACE(c) ((c)==' ' || (c)=='\t' || (c)=='\n' || (c)=='\r' || (c)=='\f')
  while(i < j && ZORV_TB_SPACE(p[i])) i++;
  while(j > i && ZORV_TB_SPACE(p[j-1])) j--;
#undef ZORV_TB_SPACE
  *a=i; *z=j;
}
/* Just the Int of the trimmed text (an optional sign, then decimal digits only), else
   nothing; just is the program's Just tag. */
ZORV_UNUSED static zorv zorv_read_int(zorv s, int64_t just, zorv nothing){
  const char* p=STRPTR(s);
  int64_t a, z;
  zorv_trim_blanks(s, &a, &z);
  int neg=0;
  if(a < z && (p[a]=='+' || p[a]=='-')){ neg=p[a]=='-'; a++; }
  if(a==z) return zorv_inc(nothing);
  for(int64_t i=a; i < z; i++) if(p[i] < '0' || p[i] > '9') return zorv_inc(nothing);
  zorv v;
  if(z-a <= 18){
    int64_t n=0;
    for(int64_t i=a; i < z; i++) n=n*10+(p[i]-'0');
    v=zorv_int64(neg ? -n : n);
  } else {
    char* t=(char*)malloc((size_t)(z-a)+2);
    if(!t) zorv_rt_oom("zorv_read_int");
    t[0]='-'; memcpy(t+1, p+a, (size_t)(z-a)); t[z-a+1]=0;
    v=zorv_big_lit(neg ? t : t+1);
    free(t);
  }
  zorv r=zorv_alloc(just, 1);
  CELL(r)->f[0]=v;
  return r;
}

/* ---- reading a Double -------------------------------------------------------------------- */
/* The double of a text: blanks trimmed at both ends (zorv_trim_blanks), every underscore
   removed, and what is left read by strtod as one whole literal (decimal, hexadecimal, inf,
   infinity or nan); strtod's own skipping of leading white space is refused, so "\v1" does
   not read. 1 with *out set, else 0. */
ZORV_UNUSED static int zorv_read_dbl_text(zorv s, double* out){
  const char* p=STRPTR(s);
  int64_t a, z;
  zorv_trim_blanks(s, &a, &z);
  char small[64];
  char* t=z-a < (int64_t)sizeof small ? small : (char*)malloc((size_t)(z-a)+1);
  if(!t) zorv_rt_oom("zorv_read_dbl_text");
  size_t n=0;
  for(int64_t i=a; i < z; i++) if(p[i]!='_') t[n++]=p[i];
  t[n]=0;
  int ok=0;
  if(n > 0 && !memchr(" \t\n\v\f\r", t[0], 6)){
    char* e;
    double d=strtod(t, &e);
    if(e==t+n){ *out=d; ok=1; }
  }
  if(t!=small) free(t);
  return ok;
}
/* parseDouble: 0.0 for a text that does not read. */
ZORV_UNUSED static zorv zorv_parse_dbl(zorv s){
  double d;
  return zorv_dbl(zorv_read_dbl_text(s, &d) ? d : 0.0);
}
/* readDouble: Just the double when the text reads and it is finite, else nothing. */
ZORV_UNUSED static zorv zorv_read_dbl(zorv s, int64_t just, zorv nothing){
  double d;
  if(!zorv_read_dbl_text(s, &d) || !isfinite(d)) return zorv_inc(nothing);
  zorv r=zorv_alloc(just, 1);
  CELL(r)->f[0]=zorv_dbl(d);
  return r;
}
