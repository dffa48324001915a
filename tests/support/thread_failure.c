// Preloaded into a torvel-ipc under test to stand in for a process limit:
// while the file named by TORVEL_TEST_FAIL_FILE holds "threads", creating a
// thread fails with EAGAIN ("threads after N": once N threads were created
// since the file was written); while it holds "processes", starting a
// program does (only system calls here: a vfork child may run them).
// Nothing else changes.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int failing(const char* what) {
  const char* path = getenv("TORVEL_TEST_FAIL_FILE");
  if (path == NULL) return 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64] = {0};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n > 0 && strstr(text, what) != NULL;
}

typedef int (*create_fn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
typedef int (*spawn_fn)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                        char* const[], char* const[]);
typedef int (*exec_fn)(const char*, char* const[], char* const[]);

static create_fn real_create;
static spawn_fn real_spawn;
static exec_fn real_exec;

// Looked up once at load: a vfork child may call execve, and must not run
// the dynamic linker then.
__attribute__((constructor)) static void find_real_functions(void) {
  // The POSIX way to turn dlsym's answer into a function pointer.
  *(void**)(&real_create) = dlsym(RTLD_NEXT, "pthread_create");
  *(void**)(&real_spawn) = dlsym(RTLD_NEXT, "posix_spawn");
  *(void**)(&real_exec) = dlsym(RTLD_NEXT, "execve");
  // Only the process under test: the tools it starts run as always.
  unsetenv("LD_PRELOAD");
}

// How many threads "threads after N" still lets through; counted afresh
// for each writing of the file.
static pthread_mutex_t counting = PTHREAD_MUTEX_INITIALIZER;
static struct timespec counted_version;
static long counted = 0;

static int thread_fails(void) {
  if (!failing("threads")) return 0;
  const char* path = getenv("TORVEL_TEST_FAIL_FILE");
  char text[64] = {0};
  struct stat info;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  const ssize_t n = read(fd, text, sizeof text - 1);
  const int have_info = fstat(fd, &info) == 0;
  close(fd);
  const char* after = n > 0 ? strstr(text, "after ") : NULL;
  if (after == NULL || !have_info) return 1;
  const long allowed = strtol(after + 6, NULL, 10);
  pthread_mutex_lock(&counting);
  if (info.st_mtim.tv_sec != counted_version.tv_sec || info.st_mtim.tv_nsec != counted_version.tv_nsec) {
    counted_version = info.st_mtim;
    counted = 0;
  }
  const int fails = counted >= allowed;
  if (!fails) ++counted;
  pthread_mutex_unlock(&counting);
  return fails;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  if (thread_fails()) return EAGAIN;
  return real_create(thread, attributes, start, argument);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  if (failing("processes")) return EAGAIN;
  return real_spawn(pid, path, actions, attributes, argv, envp);
}

// However the program is started, it never runs.
int execve(const char* path, char* const argv[], char* const envp[]) {
  if (failing("processes")) {
    errno = EAGAIN;
    return -1;
  }
  return real_exec(path, argv, envp);
}
