/*
 * Defines a GInputStream type that reads a fixed byte range of an open file with pread at its own
 * running offset, so the descriptor's shared file position is never moved. Instance init sets the
 * descriptor to -1 and the counts to zero; file_slice_stream_new then sets the real values. Each
 * read shrinks remaining, and a read returns 0, the end of the stream, once remaining reaches
 * zero. Close and finalize both close the descriptor; close marks it -1, so finalize does not
 * close it a second time.
 */
#include "file_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

struct FileSliceStream {
  GInputStream parent;
  int fd;
  std::uint64_t offset;
  std::uint64_t remaining;
};

struct FileSliceStreamClass {
  GInputStreamClass parent_class;
};

GType file_slice_stream_get_type();

G_DEFINE_TYPE(FileSliceStream, file_slice_stream, G_TYPE_INPUT_STREAM)

FileSliceStream* as_slice(GInputStream* stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, file_slice_stream_get_type(), FileSliceStream);
}

gssize slice_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = as_slice(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  // The count is clamped to what is left of the slice: with 10 bytes remaining and a count of
  // 4096, only 10 are read.
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, self->remaining));
  if (want == 0) return 0;
  ssize_t n;
  // A read interrupted by a signal is retried; any other failure becomes a GIO error built from
  // errno.
  do {
    n = ::pread(self->fd, buffer, want, static_cast<off_t>(self->offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int err = errno;
    g_set_error(error, G_IO_ERROR, g_io_error_from_errno(err), "%s", g_strerror(err));
    return -1;
  }
  self->offset += static_cast<std::uint64_t>(n);
  // A file that shrank while it is sent ends the stream early.
  self->remaining = n == 0 ? 0 : self->remaining - static_cast<std::uint64_t>(n);
  return n;
}

gboolean slice_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = as_slice(stream);
  if (self->fd >= 0) {
    ::close(self->fd);
    self->fd = -1;
  }
  return TRUE;
}

void slice_finalize(GObject* object) {
  auto* self = G_TYPE_CHECK_INSTANCE_CAST(object, file_slice_stream_get_type(), FileSliceStream);
  if (self->fd >= 0) ::close(self->fd);
  G_OBJECT_CLASS(file_slice_stream_parent_class)->finalize(object);
}

void file_slice_stream_class_init(FileSliceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = slice_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = slice_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = slice_close;
}

void file_slice_stream_init(FileSliceStream* self) {
  self->fd = -1;
  self->offset = 0;
  self->remaining = 0;
}

}  // namespace

namespace webframe {

GInputStream* file_slice_stream_new(int fd, std::uint64_t offset, std::uint64_t length) {
  auto* self = static_cast<FileSliceStream*>(g_object_new(file_slice_stream_get_type(), nullptr));
  self->fd = fd;
  self->offset = offset;
  self->remaining = length;
  return G_INPUT_STREAM(self);
}

}  // namespace webframe
