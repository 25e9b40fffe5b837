#include "floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

std::size_t readEveryStat() {
  static const int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int dirFd = openat(procFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fdopendir(dirFd);
  std::size_t count = 0;
  char path[300];
  char buf[1024];
  while (dirent* d = readdir(dir)) {
    if (d->d_name[0] < '1' || d->d_name[0] > '9') continue;
    std::snprintf(path, sizeof path, "%s/stat", d->d_name);
    int fd = openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (read(fd, buf, sizeof buf) > 0) ++count;
    close(fd);
  }
  closedir(dir);
  return count;
}
