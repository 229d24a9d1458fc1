// Compressed input, and the copy of an input that cannot be read where it
// lies: gzip (zlib), xz (liblzma) and zstd (libzstd) are told by their
// magic numbers and decompressed into the temporary copy, which the walk then reads as it
// reads any copy. Whatever the data holds (a packet, an mbox, a text) is
// chosen as for a file that was never compressed.

#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "files.h"
#include "line_reader.h"
#include "run.h"
#include "source.h"

namespace vortle {
namespace {

enum COMPRESSION { NOT_COMPRESSED, GZIP, XZ, ZSTD };

// gzip: 1F 8B, then 08 (deflate, the one method defined); xz: FD '7zXZ' 00;
// zstd: the frame magic 0xFD2FB528, little-endian.
constexpr std::array<unsigned char, 3> GZIP_MAGIC = {0x1F, 0x8B, 0x08};
constexpr std::array<unsigned char, 6> XZ_MAGIC = {0xFD, '7', 'z',
                                                   'X',  'Z', 0x00};
constexpr std::array<unsigned char, 4> ZSTD_MAGIC = {0x28, 0xB5, 0x2F, 0xFD};
constexpr std::size_t MAGIC_SIZE = XZ_MAGIC.size();
static_assert(MAGIC_SIZE >= GZIP_MAGIC.size() &&
              MAGIC_SIZE >= ZSTD_MAGIC.size());

COMPRESSION CompressionOf(const unsigned char* head, std::size_t length) {
  if (length >= GZIP_MAGIC.size() &&
      std::memcmp(head, GZIP_MAGIC.data(), GZIP_MAGIC.size()) == 0)
    return GZIP;
  if (length >= XZ_MAGIC.size() &&
      std::memcmp(head, XZ_MAGIC.data(), XZ_MAGIC.size()) == 0)
    return XZ;
  if (length >= ZSTD_MAGIC.size() &&
      std::memcmp(head, ZSTD_MAGIC.data(), ZSTD_MAGIC.size()) == 0)
    return ZSTD;
  return NOT_COMPRESSED;
}

struct COPY_STATE {
  int From = -1, To = -1;
  OFFSET Written = 0;
  // The first bytes of the data, decompressed: what chooses the container.
  std::array<unsigned char, 8> Head{};
  std::size_t HeadLength = 0;
};
COPY_STATE C;

std::array<unsigned char, 64 * 1024> In;
std::array<unsigned char, 256 * 1024> Out;

// Reads from C.From into `buffer`; -1 on an error (errno set), 0 at the end.
ssize_t ReadSome(unsigned char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = read(C.From, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Appends `count` bytes of data to the copy.
FAILURE WriteData(const unsigned char* bytes, std::size_t count) {
  // The data's first bytes, for the choice of its container.
  if (C.Written < static_cast<OFFSET>(C.Head.size())) {
    const std::size_t at = static_cast<std::size_t>(C.Written);
    const std::size_t n = count < C.Head.size() - at ? count : C.Head.size() - at;
    std::memcpy(C.Head.data() + at, bytes, n);
    C.HeadLength = at + n;
  }
  for (std::size_t done = 0; done < count;) {
    const ssize_t w = write(C.To, bytes + done, count - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return {TEMP_WRITE_FAILED, errno};
    done += static_cast<std::size_t>(w);
  }
  C.Written += static_cast<OFFSET>(count);
  return {};
}

// The plain rest of the input behind the `held` bytes read already.
FAILURE CopyPlain(std::size_t held) {
  for (;;) {
    FAILURE failure = WriteData(In.data(), held);
    if (failure.Failed()) return failure;
    const ssize_t n = ReadSome(In.data(), In.size());
    if (n == 0) return {};
    if (n < 0) return {READ_FAILED, errno};
    held = static_cast<std::size_t>(n);
  }
}

// gzip members one after another, as gzip writes a file it appends to;
// any other bytes behind a member are damage.
FAILURE CopyGzip(std::size_t held) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK)  // 16: the gzip wrapper
    return {COMPRESSED_DAMAGED, 0, "the decoder cannot start"};
  z.next_in = In.data();
  z.avail_in = static_cast<uInt>(held);
  bool ended = false;  // a member ended at the last byte given
  FAILURE failure;
  for (;;) {
    if (z.avail_in == 0) {
      const ssize_t n = ReadSome(In.data(), In.size());
      if (n < 0) {
        failure = {READ_FAILED, errno};
        break;
      }
      if (n == 0) {
        if (!ended) Run.InputFailure = {COMPRESSED_ENDED};
        break;
      }
      z.next_in = In.data();
      z.avail_in = static_cast<uInt>(n);
    }
    if (ended) {
      // Another member must begin here.
      const std::size_t n =
          z.avail_in < GZIP_MAGIC.size() ? z.avail_in : GZIP_MAGIC.size();
      if (std::memcmp(z.next_in, GZIP_MAGIC.data(), n) != 0) {
        Run.InputFailure = {COMPRESSED_DAMAGED, 0, "bytes behind its end"};
        break;
      }
      inflateReset(&z);
      ended = false;
    }
    z.next_out = Out.data();
    z.avail_out = static_cast<uInt>(Out.size());
    const int status = inflate(&z, Z_NO_FLUSH);
    failure = WriteData(Out.data(), Out.size() - z.avail_out);
    if (failure.Failed()) break;
    if (status == Z_STREAM_END) {
      ended = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      // zlib's reasons are texts of its own that live as long as it does.
      Run.InputFailure = {COMPRESSED_DAMAGED, 0,
                          z.msg != nullptr ? z.msg : "a data error"};
      break;
    }
  }
  inflateEnd(&z);
  return failure;
}

const char* LzmaReason(lzma_ret status) {
  switch (status) {
    case LZMA_FORMAT_ERROR:
      return "not in the xz format";
    case LZMA_OPTIONS_ERROR:
      return "options this decoder does not know";
    case LZMA_DATA_ERROR:
      return "corrupt data";
    case LZMA_MEM_ERROR:
      return "out of memory";
    default:
      return "a data error";
  }
}

// xz streams, one or several back to back.
FAILURE CopyXz(std::size_t held) {
  lzma_stream x = LZMA_STREAM_INIT;
  if (lzma_stream_decoder(&x, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
    return {COMPRESSED_DAMAGED, 0, "the decoder cannot start"};
  x.next_in = In.data();
  x.avail_in = held;
  lzma_action action = LZMA_RUN;
  FAILURE failure;
  for (;;) {
    if (x.avail_in == 0 && action == LZMA_RUN) {
      const ssize_t n = ReadSome(In.data(), In.size());
      if (n < 0) {
        failure = {READ_FAILED, errno};
        break;
      }
      if (n == 0) action = LZMA_FINISH;
      x.next_in = In.data();
      x.avail_in = static_cast<std::size_t>(n);
    }
    x.next_out = Out.data();
    x.avail_out = Out.size();
    const lzma_ret status = lzma_code(&x, action);
    failure = WriteData(Out.data(), Out.size() - x.avail_out);
    if (failure.Failed() || status == LZMA_STREAM_END) break;
    if (status == LZMA_BUF_ERROR) {
      Run.InputFailure = {COMPRESSED_ENDED};
      break;
    }
    if (status != LZMA_OK) {
      Run.InputFailure = {COMPRESSED_DAMAGED, 0, LzmaReason(status)};
      break;
    }
  }
  lzma_end(&x);
  return failure;
}

// zstd frames, one or several back to back, as zstd writes files that are
// joined with cat; skippable frames among them are passed over by the
// decoder. Bytes behind a frame that begin no frame are damage.
FAILURE CopyZstd(std::size_t held) {
  // The one context of the run: its window is allocated once, here.
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (context == nullptr)
    return {COMPRESSED_DAMAGED, 0, "the decoder cannot start"};
  ZSTD_inBuffer in = {In.data(), held, 0};
  // What the last call left: 0 once a frame is whole and flushed.
  std::size_t left = 1;
  bool full = false;  // the last call filled Out: more may be held back
  FAILURE failure;
  for (;;) {
    if (in.pos == in.size && !full) {
      const ssize_t n = ReadSome(In.data(), In.size());
      if (n < 0) {
        failure = {READ_FAILED, errno};
        break;
      }
      if (n == 0) {
        if (left != 0) Run.InputFailure = {COMPRESSED_ENDED};
        break;
      }
      in = {In.data(), static_cast<std::size_t>(n), 0};
    }
    ZSTD_outBuffer out = {Out.data(), Out.size(), 0};
    left = ZSTD_decompressStream(context, &out, &in);
    if (ZSTD_isError(left)) {
      // libzstd's reasons are static texts of its own.
      Run.InputFailure = {COMPRESSED_DAMAGED, 0, ZSTD_getErrorName(left)};
      break;
    }
    failure = WriteData(Out.data(), out.pos);
    if (failure.Failed()) break;
    full = out.pos == out.size;
  }
  ZSTD_freeDCtx(context);
  return failure;
}

}  // namespace

bool IsCompressedFile(int fd) {
  std::array<unsigned char, MAGIC_SIZE> head;
  const ssize_t n = pread(fd, head.data(), head.size(), 0);
  return n > 0 &&
         CompressionOf(head.data(), static_cast<std::size_t>(n)) !=
             NOT_COMPRESSED;
}

FAILURE CopyInput(int from) {
  C = COPY_STATE{};
  C.From = from;
  // Never closed: the copy is the input to the end of the run, and the
  // system removes it when the process ends.
  C.To = MakeTempFile();
  if (C.To < 0) return {TEMP_CANNOT_OPEN, errno};
  // Enough bytes for the longest magic number, unless the data ends first.
  std::size_t held = 0;
  while (held < MAGIC_SIZE) {
    const ssize_t n = ReadSome(In.data() + held, In.size() - held);
    if (n < 0) return {READ_FAILED, errno};
    if (n == 0) break;
    held += static_cast<std::size_t>(n);
  }
  FAILURE failure;
  switch (CompressionOf(In.data(), held)) {
    case GZIP:
      failure = CopyGzip(held);
      break;
    case XZ:
      failure = CopyXz(held);
      break;
    case ZSTD:
      failure = CopyZstd(held);
      break;
    case NOT_COMPRESSED:
      failure = CopyPlain(held);
      break;
  }
  if (failure.Failed()) return failure;
  Input.Attach(C.To);
  return {};
}

bool CopyBeganAsMbox() { return BeginsAsMbox(C.Head.data(), C.HeadLength); }

}  // namespace vortle
