# The Linux backend: /proc and pidfd.
target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/linuxbackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/accounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/autogroup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/consent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pidhandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/priority.cpp
  ${CMAKE_CURRENT_LIST_DIR}/procfs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/procparse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proctable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reschedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testhooks.cpp)
# The snapshot reads the table on every core it may use.
find_package(Threads REQUIRED)
target_link_libraries(platform PRIVATE Threads::Threads)
# Consent: the services ask their privileged helper over the system bus (sd-bus).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSYSTEMD REQUIRED IMPORTED_TARGET GLOBAL libsystemd)
target_link_libraries(platform PRIVATE PkgConfig::LIBSYSTEMD)
