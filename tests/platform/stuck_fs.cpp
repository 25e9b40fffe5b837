/*
 * Mounts a FUSE file system by hand and has a forked child answer the kernel's requests for it.
 * StuckFs::mount opens the source file and /dev/fuse, hands the device's descriptor to the mount
 * call and then forks. The child stays in serve, reading one request at a time and answering
 * through reply, while the parent closes both descriptors and keeps the child's pid. From then on
 * the parent steers the child by signals only.
 */
#include "stuck_fs.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace testsupport {

namespace {

constexpr std::uint64_t kRoot = FUSE_ROOT_ID;
constexpr std::uint64_t kFile = 2;
constexpr std::uint32_t kMaxWrite = 4096;

// Header and payload go out in one writev, since the device takes each write as one whole reply
// and checks len against it. error is a positive errno, negated here as the protocol wants.
void reply(int dev, std::uint64_t unique, int error, const void* data = nullptr, std::size_t size = 0) {
  fuse_out_header out{};
  out.len = static_cast<std::uint32_t>(sizeof out + size);
  out.error = -error;
  out.unique = unique;
  iovec parts[2] = {{&out, sizeof out}, {const_cast<void*>(data), size}};
  (void)!writev(dev, parts, data ? 2 : 1);
}

fuse_attr attrOf(std::uint64_t node, std::uint64_t size) {
  fuse_attr a{};
  a.ino = node;
  a.size = node == kFile ? size : 0;
  // Counts units of 512 bytes, rounded up: 513 bytes give (513 + 511) / 512 = 2.
  a.blocks = (a.size + 511) / 512;
  a.mode = node == kFile ? (S_IFREG | 0755) : (S_IFDIR | 0755);
  a.nlink = node == kFile ? 1 : 2;
  a.blksize = 4096;
  return a;
}

// Answers every request, with attributes and names valid for no time at all,
// so that every look at the file reaches the server.
[[noreturn]] void serve(int dev, int source, const std::string& fileName) {
  struct stat st {};
  fstat(source, &st);
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // The kernel refuses a read whose buffer could not hold the largest write request, so the size
  // follows kMaxWrite.
  std::vector<char> buf(kMaxWrite + (1 << 16));
  std::vector<char> data;
  for (;;) {
    ssize_t n = read(dev, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == ENOENT || errno == EAGAIN)) continue;
    // _exit, not exit: the forked child must not run the parent's exit handlers or flush its
    // copied stdio buffers.
    if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) _exit(0);
    const auto* in = reinterpret_cast<const fuse_in_header*>(buf.data());
    const char* arg = buf.data() + sizeof *in;
    switch (in->opcode) {
      case FUSE_INIT: {
        const auto* init = reinterpret_cast<const fuse_init_in*>(arg);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<std::uint32_t>(init->minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = init->max_readahead;
        out.max_write = kMaxWrite;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.time_gran = 1;
        reply(dev, in->unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_LOOKUP: {
        if (in->nodeid != kRoot || fileName != arg) {
          reply(dev, in->unique, ENOENT);
          break;
        }
        fuse_entry_out out{};
        out.nodeid = kFile;
        out.generation = 1;
        out.attr = attrOf(kFile, size);
        reply(dev, in->unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr = attrOf(in->nodeid, size);
        reply(dev, in->unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out out{};
        reply(dev, in->unique, 0, &out, sizeof out);
        break;
      }
      case FUSE_READ: {
        const auto* read = reinterpret_cast<const fuse_read_in*>(arg);
        data.resize(read->size);
        // Near the end of the file the answer is short: with 5000 bytes in source, 4096 asked at
        // offset 4096 yield 904.
        ssize_t got = pread(source, data.data(), read->size, static_cast<off_t>(read->offset));
        if (got < 0)
          reply(dev, in->unique, EIO);
        else
          reply(dev, in->unique, 0, data.data(), static_cast<std::size_t>(got));
        break;
      }
      // For a directory read, an empty success means the end of the list, so the file is found by
      // name but not listed.
      case FUSE_READDIR:
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_FLUSH: reply(dev, in->unique, 0, buf.data(), 0); break;
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
      case FUSE_INTERRUPT: break;  // no answer is expected
      default: reply(dev, in->unique, ENOSYS); break;
    }
  }
}

}  // namespace

std::unique_ptr<StuckFs> StuckFs::mount(const std::string& source, const std::string& fileName) {
  char dirTemplate[] = "/tmp/lp-stuck-XXXXXX";
  if (!mkdtemp(dirTemplate)) return nullptr;
  std::string dir = dirTemplate;
  int src = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  int dev = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (src < 0 || dev < 0) {
    std::fprintf(stderr, "stuck fs: cannot open %s or /dev/fuse: %s\n", source.c_str(), std::strerror(errno));
    return nullptr;
  }
  char options[128];
  std::snprintf(options, sizeof options, "fd=%d,rootmode=40000,user_id=0,group_id=0,allow_other", dev);
  if (::mount("lp-stuck", dir.c_str(), "fuse.lp-stuck", MS_NOSUID | MS_NODEV, options) != 0) {
    std::fprintf(stderr, "stuck fs: mount: %s\n", std::strerror(errno));
    close(dev);
    close(src);
    rmdir(dir.c_str());
    return nullptr;
  }
  // The kernel queues its first request, so the mount can succeed before any process reads the
  // device.
  pid_t server = fork();
  if (server == 0) serve(dev, src, fileName);
  close(dev);  // the server's alone: the connection ends with it
  close(src);
  return std::unique_ptr<StuckFs>(new StuckFs(dir, fileName, server));
}

// A stopped process keeps /dev/fuse open, so requests queue up instead of failing as they would if
// it died.
void StuckFs::stopAnswering() {
  kill(server_, SIGSTOP);
}

StuckFs::~StuckFs() {
  // SIGKILL ends even a stopped process. The wait comes before the unmount so that the server's
  // device is closed by then, and rmdir comes last because a mount point cannot be removed.
  kill(server_, SIGKILL);
  waitpid(server_, nullptr, 0);
  umount2(dir_.c_str(), MNT_DETACH);
  rmdir(dir_.c_str());
}

}  // namespace testsupport
