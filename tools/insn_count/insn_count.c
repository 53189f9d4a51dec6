/* Guest-instruction counter for qemu-user: counts every executed
 * translation block of every guest thread and, at the guest's exit, writes
 * one line per block (guest address, instructions, executions, and the
 * address and text of the block's last instruction) after a header with the
 * main program's code range and the guest's file mappings, so
 * that a script can map the blocks to the symbols of the program and of the
 * shared libraries, and count the calls that leave the program for a
 * library (a block of ours ending in a call through the procedure linkage
 * table).
 *
 *   qemu-arm -plugin insn_count.so,out=FILE program ...
 *
 * The emulator's packages ship no header for its plugin interface, so the
 * few declarations used here are written out from the interface's
 * documented binary form (interface version 1: 64-bit plugin id, enums
 * passed as int, the calls below exported by the emulator). */
#include <pthread.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_info_t;
enum qemu_plugin_cb_flags { QEMU_PLUGIN_CB_NO_REGS };

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id,
                                           void (*cb)(qemu_plugin_id_t, struct qemu_plugin_tb*));
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb* tb,
                                          void (*cb)(unsigned int vcpu, void* data),
                                          enum qemu_plugin_cb_flags flags, void* data);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, void (*cb)(qemu_plugin_id_t, void*),
                                    void* data);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb* tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb* tb);
struct qemu_plugin_insn;
struct qemu_plugin_insn* qemu_plugin_tb_get_insn(const struct qemu_plugin_tb* tb, size_t idx);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn* insn);
void* qemu_plugin_insn_haddr(const struct qemu_plugin_insn* insn);
char* qemu_plugin_insn_disas(const struct qemu_plugin_insn* insn);
uint64_t qemu_plugin_start_code(void);
uint64_t qemu_plugin_end_code(void);
const char* qemu_plugin_path_to_binary(void);

EXPORT int qemu_plugin_version = 1;

/* One record per translation: a block translated again gets a record of its
 * own, which the reader adds up by address. */
struct block {
  uint64_t address;
  uint64_t instructions;
  uint64_t executions;
  uint64_t last;     /* guest address of the block's last instruction */
  char* last_text;   /* its disassembly, for the calls into libraries */
  struct block* next;
};

static struct block* blocks;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static char* out_path;
/* The host address of guest address 0: the emulator maps the guest's
 * memory at a fixed offset, which the host's own map then shows. */
static uintptr_t guest_base;
static int have_base;

/* One record per guest thread (qemu-user runs each on a host thread of its
 * own, which carries the name the guest gives it). Records outlive their
 * threads: the name is the last one seen while the thread ran. */
struct thread_count {
  long tid;
  uint64_t instructions;
  uint64_t executions;
  char name[17];
  struct thread_count* next;
};

static struct thread_count* threads;
static __thread struct thread_count* mine;

static struct thread_count* this_thread(void) {
  struct thread_count* t = calloc(1, sizeof *t);
  if (t == NULL) return NULL;
  t->tid = (long)syscall(SYS_gettid);
  prctl(PR_GET_NAME, t->name);
  pthread_mutex_lock(&lock);
  t->next = threads;
  threads = t;
  pthread_mutex_unlock(&lock);
  return t;
}

/* Guest threads run blocks at once: the count is atomic, not an inline add
 * that two threads could lose. A thread's own count is its alone. */
static void executed(unsigned int vcpu, void* data) {
  (void)vcpu;
  struct block* b = data;
  __atomic_fetch_add(&b->executions, 1, __ATOMIC_RELAXED);
  if (mine == NULL && (mine = this_thread()) == NULL) return;
  mine->instructions += b->instructions;
  /* A thread names itself after it starts: the name is read again now
   * and then (often at first, then every million blocks). */
  const uint64_t n = ++mine->executions;
  if ((n & (n - 1)) == 0 || (n & 0xfffff) == 0) prctl(PR_GET_NAME, mine->name);
}

static void translated(qemu_plugin_id_t id, struct qemu_plugin_tb* tb) {
  (void)id;
  struct block* b = calloc(1, sizeof *b);
  if (b == NULL) return;
  b->address = qemu_plugin_tb_vaddr(tb);
  b->instructions = qemu_plugin_tb_n_insns(tb);
  if (b->instructions > 0) {
    struct qemu_plugin_insn* first = qemu_plugin_tb_get_insn(tb, 0);
    struct qemu_plugin_insn* last = qemu_plugin_tb_get_insn(tb, b->instructions - 1);
    b->last = qemu_plugin_insn_vaddr(last);
    b->last_text = qemu_plugin_insn_disas(last);
    if (!have_base) {
      guest_base = (uintptr_t)qemu_plugin_insn_haddr(first) - (uintptr_t)b->address;
      have_base = 1;
    }
  }
  pthread_mutex_lock(&lock);
  b->next = blocks;
  blocks = b;
  pthread_mutex_unlock(&lock);
  qemu_plugin_register_vcpu_tb_exec_cb(tb, executed, QEMU_PLUGIN_CB_NO_REGS, b);
}

static void finished(qemu_plugin_id_t id, void* data) {
  (void)id;
  (void)data;
  FILE* f = out_path ? fopen(out_path, "w") : stderr;
  if (f == NULL) return;
  const char* binary = qemu_plugin_path_to_binary();
  fprintf(f, "program %s\ncode %llx %llx\n", binary ? binary : "?",
          (unsigned long long)qemu_plugin_start_code(), (unsigned long long)qemu_plugin_end_code());
  /* The guest's file mappings, in guest addresses: the host's map lines
   * that fall inside the guest's 4 GB window (the host maps guest code
   * without execute permission, so every file mapping is listed and the
   * reader keeps those the blocks fall in). */
  FILE* maps = have_base ? fopen("/proc/self/maps", "r") : NULL;
  if (maps != NULL) {
    char line[4096];
    while (fgets(line, sizeof line, maps)) {
      unsigned long long from, to, offset;
      char perms[8], path[4096];
      path[0] = 0;
      if (sscanf(line, "%llx-%llx %7s %llx %*s %*s %4095s", &from, &to, perms, &offset, path) < 4)
        continue;
      if (path[0] != '/') continue;
      if (from < guest_base || to - guest_base > 0x100000000ull) continue;
      fprintf(f, "map %llx %llx %llx %s\n", from - guest_base, to - guest_base, offset, path);
    }
    fclose(maps);
  }
  uint64_t total = 0;
  pthread_mutex_lock(&lock);
  for (struct block* b = blocks; b != NULL; b = b->next) {
    const uint64_t n = __atomic_load_n(&b->executions, __ATOMIC_RELAXED);
    if (n == 0) continue;
    total += n * b->instructions;
    fprintf(f, "%llx %llu %llu %llx %s\n", (unsigned long long)b->address,
            (unsigned long long)b->instructions, (unsigned long long)n,
            (unsigned long long)b->last, b->last_text ? b->last_text : "?");
  }
  for (struct thread_count* t = threads; t != NULL; t = t->next) {
    for (char* c = t->name; *c; ++c)
      if (*c == ' ') *c = '_';
    fprintf(f, "thread %ld %s %llu\n", t->tid, t->name[0] ? t->name : "?",
            (unsigned long long)t->instructions);
  }
  pthread_mutex_unlock(&lock);
  fprintf(f, "total %llu\n", (unsigned long long)total);
  if (f != stderr) fclose(f);
}

EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const struct qemu_info_t* info, int argc,
                               char** argv) {
  (void)info;
  for (int i = 0; i < argc; ++i)
    if (strncmp(argv[i], "out=", 4) == 0) out_path = strdup(argv[i] + 4);
  qemu_plugin_register_vcpu_tb_trans_cb(id, translated);
  qemu_plugin_register_atexit_cb(id, finished, NULL);
  return 0;
}
