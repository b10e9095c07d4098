/* The floor of a job that reads a table twice: two plain reading passes of
 * the file with read(2) through one 1 MiB buffer, touching nothing but one
 * byte per 4 KiB (so the passes cannot be skipped). No parsing, no output
 * files. Usage: read_passes_floor FILE [PASSES]   (default 2) */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s FILE [PASSES]\n", argv[0]);
    return 2;
  }
  int passes = argc == 3 ? atoi(argv[2]) : 2;
  static unsigned char buffer[1 << 20];
  unsigned long sum = 0;
  for (int p = 0; p < passes; ++p) {
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) return 1;
    for (;;) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0) return 1;
      if (n == 0) break;
      for (ssize_t i = 0; i < n; i += 4096) sum += buffer[i];
    }
    close(fd);
  }
  printf("%lu\n", sum);
  return 0;
}
