// What reading a packet costs before any splitting: cat of it, beside one
// pass that reads it into a buffer as the splitter does (read() in the
// splitter's chunk, every byte then compared once for LFs), and one that
// maps it instead (mmap, no copy into a buffer) and makes the same pass.
// The two passes give the floor of a splitter that reads with the copy and
// of one that reads without it; the second beats the first only where
// mapping the pages costs less than copying them.
// All run in turns, `runs` times (default 15); the fastest run counts.
// Usage: read_floor <packet> [runs]

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define FLOOR_AVX2 1
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The splitter's read size (its input buffer).
constexpr std::size_t CHUNK = 256 * 1024;

std::uint64_t CountLfsPlain(const char* p, std::size_t n) {
  std::uint64_t lines = 0;
  for (std::size_t i = 0; i < n; ++i) lines += p[i] == '\n';
  return lines;
}

#if FLOOR_AVX2
__attribute__((target("avx2,popcnt"))) std::uint64_t CountLfsAvx2(
    const char* p, std::size_t n) {
  const __m256i lf = _mm256_set1_epi8('\n');
  std::uint64_t lines = 0;
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    lines += static_cast<std::uint64_t>(__builtin_popcount(
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)))));
  }
  return lines + CountLfsPlain(p + i, n - i);
}

const bool HasAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif

std::uint64_t CountLfs(const char* p, std::size_t n) {
#if FLOOR_AVX2
  if (HasAvx2) return CountLfsAvx2(p, n);
#endif
  return CountLfsPlain(p, n);
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// cat of the packet into /dev/null, in a child as the splitter is run.
double Cat(const char* packet) {
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) _exit(127);
    execl("/bin/cat", "cat", packet, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || status != 0) {
    std::fprintf(stderr, "read_floor: cat failed\n");
    std::exit(1);
  }
  return Since(start);
}

double ReadPass(const char* packet, std::uint64_t& lines) {
  static char buffer[CHUNK];
  const Clock::time_point start = Clock::now();
  const int fd = open(packet, O_RDONLY);
  if (fd < 0) return -1;
  lines = 0;
  ssize_t got = 0;
  while ((got = read(fd, buffer, sizeof buffer)) > 0)
    lines += CountLfs(buffer, static_cast<std::size_t>(got));
  close(fd);
  return got < 0 ? -1 : Since(start);
}

double MapPass(const char* packet, std::uint64_t& lines) {
  const Clock::time_point start = Clock::now();
  const int fd = open(packet, O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return -1;
  madvise(map, size, MADV_SEQUENTIAL);
  lines = CountLfs(static_cast<const char*>(map), size);
  munmap(map, size);
  close(fd);
  return Since(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: read_floor <packet> [runs]\n");
    return 2;
  }
  const char* packet = argv[1];
  const int runs = argc > 2 ? std::atoi(argv[2]) : 15;
  double cat = 1e9, read_pass = 1e9, map_pass = 1e9;
  std::uint64_t read_lines = 0, map_lines = 0;
  for (int run = 0; run < runs; ++run) {
    const double c = Cat(packet);
    const double r = ReadPass(packet, read_lines);
    const double m = MapPass(packet, map_lines);
    if (r < 0 || m < 0) {
      std::fprintf(stderr, "read_floor: cannot read %s\n", packet);
      return 1;
    }
    if (c < cat) cat = c;
    if (r < read_pass) read_pass = r;
    if (m < map_pass) map_pass = m;
  }
  if (read_lines != map_lines) {
    std::fprintf(stderr, "read_floor: the passes disagree\n");
    return 1;
  }
  std::printf("%-28s %9s %7s\n", "reading alone", "seconds", "x cat");
  std::printf("%-28s %9.4f %7.2f\n", "cat", cat, 1.0);
  std::printf("%-28s %9.4f %7.2f\n", "read() + one pass", read_pass,
              read_pass / cat);
  std::printf("%-28s %9.4f %7.2f\n", "mmap + one pass (no copy)", map_pass,
              map_pass / cat);
  return 0;
}
