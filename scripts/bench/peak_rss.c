/* Starts a program, waits for it and prints the program's own peak resident
 * size in KiB (the child's ru_maxrss from wait4); exits with the program's
 * exit code. Benchmarks measure memory through it: a child forked from the
 * Python interpreter counts the interpreter's pages as its own until it
 * executes the program, and GNU time is not on every machine.
 *
 *   peak_rss PROGRAM [ARGUMENT...]
 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  printf("%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
