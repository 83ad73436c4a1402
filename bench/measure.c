/* Runs one command and reports its wall time and peak resident memory, free
 * of the caller's own footprint (a forked child inherits its parent's peak).
 * Usage: measure RESULT_FILE TIMEOUT_SECONDS ARGV...; RESULT_FILE receives
 * "<seconds> <peak KiB> <exit code> <CPU seconds> <page faults>", the exit
 * code 128+N for signal N, the CPU time user plus system, the faults minor
 * plus major. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static volatile pid_t child;

static void stop_child(int signum) {
  (void)signum;
  if (child > 0) kill(child, SIGKILL);
}

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: measure RESULT_FILE TIMEOUT_SECONDS ARGV...\n");
    return 2;
  }
  struct sigaction stop = {.sa_handler = stop_child};
  sigaction(SIGALRM, &stop, NULL);
  sigaction(SIGTERM, &stop, NULL);
  sigaction(SIGINT, &stop, NULL);

  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[3], argv + 3);
    perror(argv[3]);
    _exit(127);
  }
  if (pid < 0) {
    perror("fork");
    return 1;
  }
  child = pid;
  alarm((unsigned)atoi(argv[2]));
  int status;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  clock_gettime(CLOCK_MONOTONIC, &end);

  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  double seconds = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  FILE *out = fopen(argv[1], "w");
  if (!out) {
    perror(argv[1]);
    return 1;
  }
  double cpu = (double)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  fprintf(out, "%.9f %ld %d %.6f %ld\n", seconds, usage.ru_maxrss, code, cpu,
          usage.ru_minflt + usage.ru_majflt);
  return fclose(out) == 0 ? 0 : 1;
}
