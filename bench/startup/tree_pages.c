/* The physical memory of a group of processes, counted once per page however
 * many of them map it, from /proc/PID/pagemap (needs root for the page frame
 * numbers):
 *
 *   tree_pages PID...
 *
 * prints "distinct_kib <all resident pages the group maps>". Unlike PSS, the
 * figure does not move with what else runs on the machine. Exits 2 when the
 * page frame numbers cannot be read. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

enum { kChunk = 4096 };

static const uint64_t kPresent = 1ULL << 63;
static const uint64_t kPfnMask = (1ULL << 55) - 1;

struct frames {
  uint64_t* pfn;
  size_t size, capacity;
};

static void push(struct frames* f, uint64_t pfn) {
  if (f->size == f->capacity) {
    f->capacity = f->capacity ? f->capacity * 2 : 1 << 16;
    f->pfn = realloc(f->pfn, f->capacity * sizeof *f->pfn);
    if (f->pfn == NULL) {
      perror("tree_pages");
      exit(2);
    }
  }
  f->pfn[f->size++] = pfn;
}

static int compare(const void* a, const void* b) {
  uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
  return x < y ? -1 : x > y;
}

/* Adds the frames of one process's resident mappings; only mappings that
 * smaps shows with resident pages are read, which skips the large address
 * reservations a web engine makes. Returns 0 when the process is gone. */
static int read_process(const char* pid, long page, struct frames* out, int* zero_pfns) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%s/smaps", pid);
  FILE* smaps = fopen(path, "r");
  snprintf(path, sizeof path, "/proc/%s/pagemap", pid);
  int pagemap = open(path, O_RDONLY);
  if (smaps == NULL || pagemap < 0) {
    if (smaps) fclose(smaps);
    if (pagemap >= 0) close(pagemap);
    return 0;
  }
  static uint64_t entries[kChunk];
  char line[4096];
  unsigned long start = 0, end = 0;
  while (fgets(line, sizeof line, smaps)) {
    unsigned long a, b, rss;
    if (sscanf(line, "%lx-%lx ", &a, &b) == 2) {
      start = a;
      end = b;
    } else if (sscanf(line, "Rss: %lu kB", &rss) == 1 && rss > 0) {
      for (unsigned long v = start; v < end; v += (unsigned long)page * kChunk) {
        size_t want = (end - v) / (unsigned long)page;
        if (want > kChunk) want = kChunk;
        ssize_t got = pread(pagemap, entries, want * sizeof(uint64_t), (off_t)(v / (unsigned long)page * 8));
        if (got <= 0) break;
        for (size_t i = 0; i < (size_t)got / sizeof(uint64_t); ++i) {
          if (!(entries[i] & kPresent)) continue;
          uint64_t pfn = entries[i] & kPfnMask;
          if (pfn == 0) ++*zero_pfns;
          else push(out, pfn);
        }
      }
    }
  }
  fclose(smaps);
  close(pagemap);
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PID...\n", argv[0]);
    return 2;
  }
  const long page = sysconf(_SC_PAGESIZE);
  struct frames frames = {NULL, 0, 0};
  int hidden = 0;
  for (int i = 1; i < argc; ++i) read_process(argv[i], page, &frames, &hidden);
  if (frames.size == 0 && hidden > 0) {
    fprintf(stderr, "tree_pages: page frame numbers are hidden (run as root)\n");
    return 2;
  }
  qsort(frames.pfn, frames.size, sizeof *frames.pfn, compare);
  size_t distinct = 0;
  for (size_t i = 0; i < frames.size; ++i) {
    if (i == 0 || frames.pfn[i] != frames.pfn[i - 1]) ++distinct;
  }
  printf("distinct_kib %zu\n", distinct * (size_t)page / 1024);
  free(frames.pfn);
  return 0;
}
