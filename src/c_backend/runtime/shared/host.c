
/* ---- host operations ------------------------------------------------------------------ */
/* Files, directories, handles, processes, clocks and exit. Value arguments are borrowed;
   results are built with the program's constructors, whose tags (and the Unit and Nil
   values) the caller passes. A failed filesystem operation is `err` of its error class,
   read from errno right after the failing call. */
static const char* zorv_errclass(int e){
  switch(e){
    case ENOENT: return "NotFound";
    case EACCES: case EPERM: return "PermissionDenied";
    case EEXIST: return "AlreadyExists";
    case ENOTDIR: case EISDIR: return "NotAFile";
    default: return "IOError";
  }
}
static zorv zorv_host_err(int64_t err, int e){ return zorv_con1(err, zorv_str(zorv_errclass(e))); }
static zorv zorv_host_err_text(int64_t err, const char* text){ return zorv_con1(err, zorv_str(text)); }
static zorv zorv_pair2(int64_t pair, zorv a, zorv b){ zorv p=zorv_alloc(pair, 2); CELL(p)->f[0]=a; CELL(p)->f[1]=b; return p; }
/* A String's bytes as a zero-terminated C text (a slice is not terminated in place). */
static char* zorv_cstr(zorv s){
  char* p=(char*)malloc((size_t)STRLEN(s)+1);
  if(!p) zorv_rt_oom("zorv_cstr");
  memcpy(p, STRPTR(s), (size_t)STRLEN(s));
  p[STRLEN(s)]=0;
  return p;
}
/* The temporary directory: TMPDIR, or /tmp when it is unset or empty. */
static const char* zorv_tmpdir(void){
  const char* t=getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

/* ---- random numbers, environment, clocks ---------------------------------------------- */
static zorv zorv_u64(uint64_t u){
  if(u <= (uint64_t)ZORV_IMM_MAX) return MK_INT((int64_t)u);
  mpz_t z; mpz_init(z); ZORV_MPZ_SET_U64(z, u);
  zorv r=zorv_norm(z); mpz_clear(z);
  return r;
}
/* The low 64 bits of an Int in two's complement. */
static uint64_t zorv_low64(zorv v){
  if(IS_INT(v)) return (uint64_t)GET_INT(v);
  mpz_t m; mpz_init(m);
  mpz_fdiv_r_2exp(m, ZBIG(v), 64);
  uint64_t u=ZORV_MPZ_GET_U64(m);
  mpz_clear(m);
  return u;
}
ZORV_UNUSED static zorv zorv_randnext(zorv seed, int64_t pair){
  uint64_t s=zorv_low64(seed)+0x9E3779B97F4A7C15ull, z=s;
  z=(z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z=(z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z=z ^ (z >> 31);
  return zorv_pair2(pair, zorv_u64(z), zorv_u64(s));
}
ZORV_UNUSED static zorv zorv_lookup_env(zorv name, int64_t just, zorv nothing){
  char* n=zorv_cstr(name);
  const char* v=getenv(n);
  free(n);
  return v ? zorv_con1(just, zorv_str(v)) : zorv_inc(nothing);
}
ZORV_UNUSED static zorv zorv_home_dir(int64_t just, zorv nothing){
  const char* v=getenv("HOME");
  return v ? zorv_con1(just, zorv_str(v)) : zorv_inc(nothing);
}
ZORV_UNUSED static zorv zorv_current_dir(void){
  size_t cap=4096;
  for(;;){
    char* b=(char*)malloc(cap);
    if(!b) zorv_rt_oom("zorv_current_dir");
    if(getcwd(b, cap)){ zorv s=zorv_str(b); free(b); return s; }
    int e=errno;
    free(b);
    if(e!=ERANGE) return zorv_str("/");
    cap*=2;
  }
}
static int64_t zorv_clock_ns(clockid_t id){
  struct timespec ts;
  clock_gettime(id, &ts);
  return (int64_t)ts.tv_sec*1000000000 + ts.tv_nsec;
}
ZORV_UNUSED static zorv zorv_monotonic_nanos(void){ return zorv_int64(zorv_clock_ns(CLOCK_MONOTONIC)); }
ZORV_UNUSED static zorv zorv_clock_millis(void){ return zorv_int64(zorv_clock_ns(CLOCK_REALTIME)/1000000); }
ZORV_UNUSED static zorv zorv_now_unix_nanos(void){ return zorv_int64(zorv_clock_ns(CLOCK_REALTIME)/1000000*1000000); }
/* The count is read saturating: negative as 0, beyond 64 bits as the largest count. */
ZORV_UNUSED static zorv zorv_sys_sleep(zorv ms, zorv unit){
  uint64_t n;
  if(IS_INT(ms)) n=GET_INT(ms) < 0 ? 0 : (uint64_t)GET_INT(ms);
  else if(mpz_sgn(ZBIG(ms)) < 0) n=0;
  else n=mpz_sizeinbase(ZBIG(ms), 2) > 64 ? UINT64_MAX : ZORV_MPZ_GET_U64(ZBIG(ms));
  uint64_t secs=n/1000;
  struct timespec ts={(time_t)(secs > (uint64_t)INT64_MAX ? INT64_MAX : secs), (long)(n%1000)*1000000};
  if(secs > (uint64_t)INT64_MAX) ts.tv_sec=(time_t)INT64_MAX;
  struct timespec rem;
  while(nanosleep(&ts, &rem)!=0 && errno==EINTR) ts=rem;
  return zorv_inc(unit);
}
/* Ends the program with the status modulo 256, after the pending releases, as the
   interpreter does (typed as a value, as the generated code calls it). */
ZORV_COLD ZORV_ONCE ZORV_UNUSED __attribute__((noreturn)) static zorv zorv_sys_exit(zorv v){
  int status=(int)(zorv_low64(v) & 0xff);
  zorv_unwind_brackets();
  exit(status);
}
/* One line of standard input without its line end, "" at the end of the input. */
ZORV_UNUSED static zorv zorv_read_line(void){
  char* line=0;
  size_t cap=0;
  ssize_t n=getline(&line, &cap, stdin);
  if(n < 0){ free(line); return zorv_str(""); }
  if(n > 0 && line[n-1]=='\n') n--;
  if(n > 0 && line[n-1]=='\r') n--;
  zorv s=zorv_str_n(line, n);
  free(line);
  return s;
}

/* ---- whole files ------------------------------------------------------------------------ */
/* Reads a file whole into *buf and *len; 0, or the error number. A directory is EISDIR. */
static int zorv_slurp(zorv path, char** buf, int64_t* len){
  char* p=zorv_cstr(path);
  int fd=open(p, O_RDONLY | O_CLOEXEC);
  int e=errno;
  free(p);
  if(fd < 0) return e;
  struct stat st;
  if(fstat(fd, &st)==0 && S_ISDIR(st.st_mode)){ close(fd); return EISDIR; }
  size_t cap=65536, n=0;
  char* b=(char*)malloc(cap+1);
  if(!b) zorv_rt_oom("zorv_slurp");
  for(;;){
    if(cap-n < 65536){
      cap*=2;
      char* nb=(char*)realloc(b, cap+1);
      if(!nb) zorv_rt_oom("zorv_slurp");
      b=nb;
    }
    ssize_t r=read(fd, b+n, cap-n);
    if(r < 0){
      if(errno==EINTR) continue;
      e=errno; free(b); close(fd); return e;
    }
    if(r==0) break;
    n+=(size_t)r;
  }
  close(fd);
  b[n]=0;
  *buf=b; *len=(int64_t)n;
  return 0;
}
/* Writes the bytes whole (truncating, or appending); 0, or the error number. */
static int zorv_spill(const char* path, const char* s, int64_t len, int append){
  int fd=open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if(fd < 0) return errno;
  int64_t done=0;
  while(done < len){
    ssize_t w=write(fd, s+done, (size_t)(len-done));
    if(w < 0){
      if(errno==EINTR) continue;
      int e=errno; close(fd); return e;
    }
    done+=w;
  }
  if(close(fd)!=0) return errno;
  return 0;
}
ZORV_UNUSED static zorv zorv_read_file(zorv path, int64_t ok, int64_t err){
  char* b; int64_t n;
  int e=zorv_slurp(path, &b, &n);
  if(e) return zorv_host_err(err, e);
  char* s=zorv_strbuf((size_t)n+1);
  memcpy(s, b, (size_t)n+1);
  free(b);
  return zorv_con1(ok, zorv_str_take(s, n));
}
ZORV_UNUSED static zorv zorv_write_file(zorv path, zorv s, int append, int64_t ok, int64_t err, zorv unit){
  char* p=zorv_cstr(path);
  int e=zorv_spill(p, STRPTR(s), STRLEN(s), append);
  free(p);
  return e ? zorv_host_err(err, e) : zorv_con1(ok, zorv_inc(unit));
}
ZORV_UNUSED static zorv zorv_file_size(zorv path, int64_t ok, int64_t err){
  char* p=zorv_cstr(path);
  struct stat st;
  int rc=stat(p, &st), e=errno;
  free(p);
  return rc ? zorv_host_err(err, e) : zorv_con1(ok, zorv_int64((int64_t)st.st_size));
}
ZORV_UNUSED static zorv zorv_read_bytes(zorv path, int64_t ok, int64_t err, int64_t cons, zorv nil){
  char* b; int64_t n;
  int e=zorv_slurp(path, &b, &n);
  if(e) return zorv_host_err(err, e);
  zorv xs=zorv_inc(nil);
  for(int64_t i=n; i-- > 0;) xs=zorv_pair2(cons, MK_INT((unsigned char)b[i]), xs);
  free(b);
  return zorv_con1(ok, xs);
}
/* Every element is checked before the file is touched: one outside 0 to 255 is a failure. */
ZORV_UNUSED static zorv zorv_write_bytes(zorv path, zorv xs, int64_t ok, int64_t err, int64_t cons, zorv unit){
  int64_t n=0;
  for(zorv l=zorv_force(xs); IS_HEAP(l) && l && TAGOF(l)==cons; l=zorv_force(CELL(l)->f[1])){
    zorv b=zorv_force(CELL(l)->f[0]);
    if(!IS_INT(b) || GET_INT(b) < 0 || GET_INT(b) > 255) zorv_fail_int(ZORV_EF_byte_out_of_range, b);
    n++;
  }
  char* buf=(char*)malloc((size_t)n+1);
  if(!buf) zorv_rt_oom("zorv_write_bytes");
  int64_t i=0;
  for(zorv l=zorv_force(xs); IS_HEAP(l) && l && TAGOF(l)==cons; l=zorv_force(CELL(l)->f[1]))
    buf[i++]=(char)GET_INT(zorv_force(CELL(l)->f[0]));
  char* p=zorv_cstr(path);
  int e=zorv_spill(p, buf, n, 0);
  free(p);
  free(buf);
  return e ? zorv_host_err(err, e) : zorv_con1(ok, zorv_inc(unit));
}
/* exists (0, 1), isDir (1, 0), isFile (0, 0) of a path text (a String's bytes, which are
   always followed by a 0): a C truth value. */
ZORV_UNUSED static int zorv_path_is(const char* p, int want_dir, int any){
  struct stat st;
  if(stat(p, &st)!=0) return 0;
  return any || (want_dir ? S_ISDIR(st.st_mode) : !S_ISDIR(st.st_mode));
}
static int zorv_name_cmp(const void* a, const void* b){ return strcmp(*(char* const*)a, *(char* const*)b); }
ZORV_UNUSED static zorv zorv_list_dir(zorv path, int64_t ok, int64_t err, int64_t cons, zorv nil){
  char* p=zorv_cstr(path);
  DIR* d=opendir(p);
  int e=errno;
  free(p);
  if(!d) return zorv_host_err(err, e);
  char** names=0;
  size_t n=0, cap=0;
  struct dirent* de;
  errno=0;
  while((de=readdir(d))){
    if(!strcmp(de->d_name, ".") || !strcmp(de->d_name, "..")) continue;
    if(n==cap){
      cap=cap ? cap*2 : 16;
      char** nn=(char**)realloc(names, cap*sizeof *names);
      if(!nn) zorv_rt_oom("zorv_list_dir");
      names=nn;
    }
    names[n]=strdup(de->d_name);
    if(!names[n]) zorv_rt_oom("zorv_list_dir");
    n++;
    errno=0;
  }
  e=errno;
  closedir(d);
  zorv xs=zorv_inc(nil);
  if(!e){
    qsort(names, n, sizeof *names, zorv_name_cmp);
    for(size_t i=n; i-- > 0;) xs=zorv_pair2(cons, zorv_str(names[i]), xs);
  }
  for(size_t i=0; i<n; i++) free(names[i]);
  free(names);
  if(e){ zorv_dec(xs); return zorv_host_err(err, e); }
  return zorv_con1(ok, xs);
}
/* The status of a system call the caller made in place on the path (mkdir, unlink, rmdir,
   rename, and the two tree walks below): Ok Unit, or the Error of errno. */
ZORV_UNUSED static zorv zorv_fs_unit(int rc, const char* path, int64_t ok, int64_t err, zorv unit){
  (void)path;
  return rc ? zorv_host_err(err, errno) : zorv_con1(ok, zorv_inc(unit));
}
/* The generated code's in-place calls, with the path texts terminated. */
ZORV_UNUSED static int zorv_fs_call(int which, zorv a, zorv b){
  char* p=zorv_cstr(a);
  char* q=b ? zorv_cstr(b) : 0;
  int rc=which==0 ? mkdir(p, 0755) : which==1 ? unlink(p) : which==2 ? rmdir(p) : rename(p, q);
  int e=errno;
  free(p);
  free(q);
  errno=e;
  return rc;
}
ZORV_UNUSED static zorv zorv_copy_file(zorv from, zorv to, int64_t ok, int64_t err, zorv unit){
  char* b; int64_t n;
  int e=zorv_slurp(from, &b, &n);
  if(e) return zorv_host_err(err, e);
  char* q=zorv_cstr(to);
  e=zorv_spill(q, b, n, 0);
  free(q);
  free(b);
  return e ? zorv_host_err(err, e) : zorv_con1(ok, zorv_inc(unit));
}
ZORV_UNUSED static zorv zorv_mktempfile(int64_t ok, int64_t err){
  char path[8192];
  snprintf(path, sizeof path, "%s/zorvXXXXXX.tmp", zorv_tmpdir());
  int fd=mkstemps(path, 4);
  if(fd < 0) return zorv_host_err(err, errno);
  close(fd);
  return zorv_con1(ok, zorv_str(path));
}
ZORV_UNUSED static zorv zorv_mktempdir(int64_t ok, int64_t err){
  char path[8192];
  snprintf(path, sizeof path, "%s/zorvXXXXXX", zorv_tmpdir());
  if(!mkdtemp(path)) return zorv_host_err(err, errno);
  return zorv_con1(ok, zorv_str(path));
}
/* Removes a tree depth first, never following a symbolic link; a missing path is no
   failure; the first failure stops the walk and gives its error number. */
static int zorv_rm_tree(char* path, size_t len, size_t cap){
  struct stat st;
  if(lstat(path, &st)!=0) return errno==ENOENT ? 0 : errno;
  if(!S_ISDIR(st.st_mode)) return unlink(path) ? errno : 0;
  DIR* d=opendir(path);
  if(!d) return errno;
  char** names=0;
  size_t n=0, ncap=0;
  struct dirent* de;
  while((de=readdir(d))){
    if(!strcmp(de->d_name, ".") || !strcmp(de->d_name, "..")) continue;
    if(n==ncap){
      ncap=ncap ? ncap*2 : 16;
      char** nn=(char**)realloc(names, ncap*sizeof *names);
      if(!nn) zorv_rt_oom("zorv_rm_rf");
      names=nn;
    }
    names[n]=strdup(de->d_name);
    if(!names[n]) zorv_rt_oom("zorv_rm_rf");
    n++;
  }
  closedir(d);
  int e=0;
  for(size_t i=0; i<n; i++){
    size_t k=strlen(names[i]);
    if(!e){
      if(len+1+k+1 > cap) e=ENAMETOOLONG;
      else {
        path[len]='/';
        memcpy(path+len+1, names[i], k+1);
        e=zorv_rm_tree(path, len+1+k, cap);
        path[len]=0;
      }
    }
    free(names[i]);
  }
  free(names);
  if(e) return e;
  return rmdir(path) ? errno : 0;
}
/* Removes the tree at the path: 0, or -1 with errno set. */
ZORV_UNUSED static int zorv_rm_rf(const char* path){
  char buf[8192];
  size_t n=strlen(path);
  if(n+1 > sizeof buf){ errno=ENAMETOOLONG; return -1; }
  memcpy(buf, path, n+1);
  int e=zorv_rm_tree(buf, n, sizeof buf);
  if(e){ errno=e; return -1; }
  return 0;
}
/* Creates the directory and its missing parents (mode 0755); one that exists, as
   anything, is left alone; the first failing creation gives its error number. */
static int zorv_mkdir_tree(char* p){
  struct stat st;
  size_t n=strlen(p);
  if(n==0 || !strcmp(p, ".") || !strcmp(p, "/") || lstat(p, &st)==0) return 0;
  char* slash=strrchr(p, '/');
  if(slash){
    char keep=slash==p ? slash[1] : slash[0];
    char* cut=slash==p ? slash+1 : slash;
    *cut=0;
    int e=zorv_mkdir_tree(p);
    *cut=keep;
    if(e) return e;
  }
  if(mkdir(p, 0755)!=0 && errno!=EEXIST) return errno;
  return 0;
}
/* Creates the directory and its parents: 0, or -1 with errno set. The walk cuts its own
   copy of the path. */
ZORV_UNUSED static int zorv_mkdir_p(const char* path){
  char* p=strdup(path);
  if(!p) zorv_rt_oom("zorv_mkdir_p");
  int e=zorv_mkdir_tree(p);
  free(p);
  if(e){ errno=e; return -1; }
  return 0;
}

/* ---- file handles --------------------------------------------------------------------------- */
/* Handle numbers rise from 1 (a failed open uses one up); at most ZORV_NH - 1 files are
   open at once, a closed one's slot being taken again. */
#define ZORV_NH 256
typedef struct { int64_t num; FILE* f; int is_read; } ZorvHandle;
static ZorvHandle zorv_handles[ZORV_NH];
static int64_t zorv_handle_counter;
static ZorvHandle* zorv_handle_of(zorv h){
  if(!IS_INT(h) || GET_INT(h) <= 0) return 0;
  for(int i=1; i<ZORV_NH; i++) if(zorv_handles[i].f && zorv_handles[i].num==GET_INT(h)) return &zorv_handles[i];
  return 0;
}
ZORV_UNUSED static zorv zorv_open_file(zorv path, zorv mode, int64_t ok, int64_t err){
  int r=STRLEN(mode)==1 && STRPTR(mode)[0]=='r', a=STRLEN(mode)==1 && STRPTR(mode)[0]=='a';
  int w=STRLEN(mode)==1 && STRPTR(mode)[0]=='w';
  if(!r && !a && !w) return zorv_host_err_text(err, "unsupported:openFile");
  int64_t num=++zorv_handle_counter;
  char* p=zorv_cstr(path);
  int fd=open(p, (r ? O_RDONLY : a ? (O_WRONLY | O_CREAT | O_APPEND) : (O_WRONLY | O_CREAT | O_TRUNC)) | O_CLOEXEC, 0644);
  int e=errno;
  free(p);
  if(fd < 0) return zorv_host_err(err, e);
  struct stat st;
  if(r && fstat(fd, &st)==0 && S_ISDIR(st.st_mode)){ close(fd); return zorv_host_err(err, EISDIR); }
  int slot=0;
  for(int i=1; i<ZORV_NH && !slot; i++) if(!zorv_handles[i].f) slot=i;
  if(!slot){ close(fd); return zorv_host_err_text(err, "IOError"); }
  FILE* f=fdopen(fd, r ? "rb" : a ? "ab" : "wb");
  if(!f){ e=errno; close(fd); return zorv_host_err(err, e); }
  zorv_handles[slot].num=num; zorv_handles[slot].f=f; zorv_handles[slot].is_read=r;
  return zorv_con1(ok, zorv_int64(num));
}
ZORV_UNUSED static zorv zorv_hgetline(zorv h, int64_t ok, int64_t err){
  ZorvHandle* e=zorv_handle_of(h);
  if(!e || !e->is_read) return zorv_host_err_text(err, "IOError");
  char* line=0;
  size_t cap=0;
  ssize_t n=getline(&line, &cap, e->f);
  if(n < 0){
    free(line);
    return zorv_host_err_text(err, ferror(e->f) ? "IOError" : "EOF");
  }
  if(n > 0 && line[n-1]=='\n') n--;
  zorv s=zorv_str_n(line, n);
  free(line);
  return zorv_con1(ok, s);
}
ZORV_UNUSED static zorv zorv_hputstr(zorv h, zorv s, int64_t ok, int64_t err, zorv unit){
  ZorvHandle* e=zorv_handle_of(h);
  if(!e || e->is_read) return zorv_host_err_text(err, "IOError");
  if(fwrite(STRPTR(s), 1, (size_t)STRLEN(s), e->f)!=(size_t)STRLEN(s) || fflush(e->f)!=0)
    return zorv_host_err_text(err, "IOError");
  return zorv_con1(ok, zorv_inc(unit));
}
/* Closes the handle when it is open; Unit always (the Ok tag the generated call passes is
   not needed). */
ZORV_UNUSED static zorv zorv_hclose(zorv h, int64_t ok, zorv unit){
  (void)ok;
  ZorvHandle* e=zorv_handle_of(h);
  if(e){ fclose(e->f); e->f=0; e->num=0; }
  return zorv_inc(unit);
}

/* ---- processes --------------------------------------------------------------------------- */
#if ZORV_REACHED(posix_spawn) || ZORV_REACHED(posix_spawnp) || ZORV_REACHED(posix_spawn_file_actions_t)
#include <spawn.h>
#endif
extern char** environ;
/* A capture file in the temporary directory, its name unlinked at once. */
static int zorv_capture_file(const char* prefix){
  char path[8192];
  snprintf(path, sizeof path, "%s/%sXXXXXX", zorv_tmpdir(), prefix);
  int fd=mkstemp(path);
  if(fd >= 0){ unlink(path); fcntl(fd, F_SETFD, FD_CLOEXEC); }
  return fd;
}
static zorv zorv_fd_text(int fd){
  if(fd < 0 || lseek(fd, 0, SEEK_SET) < 0) return zorv_str("");
  size_t cap=1024, n=0;
  char* b=zorv_strbuf(cap+1);
  for(;;){
    if(cap-n < 1024){
      size_t nc=cap*2;
      char* nb=zorv_strbuf(nc+1);
      memcpy(nb, b, n);
      zorv_strbuf_free(b);
      b=nb; cap=nc;
    }
    ssize_t r=read(fd, b+n, cap-n);
    if(r < 0){ if(errno==EINTR) continue; break; }
    if(r==0) break;
    n+=(size_t)r;
  }
  b[n]=0;
  return zorv_str_take(b, (int64_t)n);
}
/* The program's file: a name holding a slash as it is, else the first executable regular
   file of that name in the directories of PATH (empty entries skipped; /usr/bin, /bin and
   /usr/local/bin when PATH is unset or empty); 0 when there is none. */
static char* zorv_which(const char* name){
  if(!*name) return 0;
  if(strchr(name, '/')) return strdup(name);
  const char* path=getenv("PATH");
  if(!path || !*path) path="/usr/bin:/bin:/usr/local/bin";
  size_t k=strlen(name);
  for(const char* p=path;; p++){
    const char* end=strchr(p, ':');
    size_t n=end ? (size_t)(end-p) : strlen(p);
    if(n){
      char* full=(char*)malloc(n+k+2);
      if(!full) zorv_rt_oom("zorv_which");
      memcpy(full, p, n);
      full[n]='/';
      memcpy(full+n+1, name, k+1);
      struct stat st;
      if(stat(full, &st)==0 && S_ISREG(st.st_mode) && access(full, X_OK)==0) return full;
      free(full);
    }
    if(!end) return 0;
    p=end;
  }
}
/* Runs the program (found through PATH, no shell) with the arguments; its standard output
   and standard error are captured in files. The status is the exit code, or 128 plus the
   signal number when a signal ended it; a program that could not be run gives an empty
   output, "could not run: " and its name as the error text, and 127. */
ZORV_UNUSED static zorv zorv_run_process(zorv prog, zorv args, int64_t pair, int64_t cons){
  size_t n=0;
  for(zorv l=zorv_force(args); IS_HEAP(l) && l && TAGOF(l)==cons; l=zorv_force(CELL(l)->f[1])) n++;
  char** argv=(char**)calloc(n+2, sizeof *argv);
  if(!argv) zorv_rt_oom("zorv_run_process");
  argv[0]=zorv_cstr(prog);
  size_t i=1;
  for(zorv l=zorv_force(args); IS_HEAP(l) && l && TAGOF(l)==cons; l=zorv_force(CELL(l)->f[1]))
    argv[i++]=zorv_cstr(zorv_force(CELL(l)->f[0]));
  int out=zorv_capture_file("zorv_o"), err=zorv_capture_file("zorv_e");
  int status=127, ran=0;
  if(out >= 0 && err >= 0){
    fflush(stdout);
    fflush(stderr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    pid_t pid;
    char* prog_path=zorv_which(argv[0]);
    if(prog_path && posix_spawn(&pid, prog_path, &fa, 0, argv, environ)==0){
      int st;
      pid_t got;
      do got=waitpid(pid, &st, 0); while(got < 0 && errno==EINTR);
      if(got==pid){
        ran=1;
        status=WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128+WTERMSIG(st) : 128+WSTOPSIG(st);
      }
    }
    posix_spawn_file_actions_destroy(&fa);
    free(prog_path);
  }
  zorv o, e;
  if(ran){ o=zorv_fd_text(out); e=zorv_fd_text(err); }
  else {
    o=zorv_str("");
    size_t k=strlen(argv[0]);
    char* t=zorv_strbuf(k+16);
    memcpy(t, "could not run: ", 15);
    memcpy(t+15, argv[0], k+1);
    e=zorv_str_take(t, (int64_t)(k+15));
  }
  if(out >= 0) close(out);
  if(err >= 0) close(err);
  for(size_t j=0; j<=n; j++) free(argv[j]);
  free(argv);
  return zorv_pair2(pair, o, zorv_pair2(pair, e, MK_INT(status)));
}
