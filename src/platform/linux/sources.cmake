# The Linux core: reading /proc, holding a process by a handle, changing its
# class, naming its owner. The backend and the privileged helper both build on
# it, and see only its headers (and the front's, which they include).
add_library(linuxproc STATIC
  ${CMAKE_CURRENT_LIST_DIR}/accounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autogroup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pidhandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/priority.cpp
  ${CMAKE_CURRENT_LIST_DIR}/procfs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/procparse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proctable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reschedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testhooks.cpp)
lp_front(linuxproc PUBLIC platform ${CMAKE_CURRENT_LIST_DIR}/..
  backend.h processapi.h priorityclasses.h
  linux/accounts.h linux/autogroup.h linux/fd.h linux/helperbus.h linux/host.h linux/pidhandle.h
  linux/priority.h linux/procfs.h linux/procparse.h linux/proctable.h linux/reschedule.h linux/testhooks.h)
# The snapshot and a class change use every core they may.
find_package(Threads REQUIRED)
target_link_libraries(linuxproc PUBLIC Threads::Threads)
# The names the helper shows in a prompt and a log line are made visible as
# the window makes them.
target_link_libraries(linuxproc PUBLIC visibletext)
set(LP_PLATFORM_CORE linuxproc)

# The backend: the core, and consent asked of the helper over the system bus
# (sd-bus).
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/linuxbackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/consent.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET GLOBAL libsystemd)
target_link_libraries(platform PRIVATE linuxproc PkgConfig::LIBSYSTEMD)
