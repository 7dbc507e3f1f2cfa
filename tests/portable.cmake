# Test files that need only the plug-in's routines, the Windows calls declared
# in winapi/winapi.h, GoogleTest and the standard library: no host, no PDF
# library, no POSIX call, and winapi/controls.h only under `#ifndef _WIN32`.
# The native build runs them in their room's suite (tests/CMakeLists.txt); the
# Windows build compiles the same files into one program that runs against the
# system's calls under Wine (tests/windows), so that every stand-in is checked
# case by case against the real thing.
#
# One list per room, QM_PORTABLE_TESTS_<room>, paths relative to tests/; the
# room goes into QM_PORTABLE_ROOMS.
set(QM_PORTABLE_ROOMS fontchange winapi reports)
set(QM_PORTABLE_TESTS_fontchange
  fontchange/rewrite_test.cpp
  fontchange/settings_test.cpp
  fontchange/fullwidth_test.cpp
)
set(QM_PORTABLE_TESTS_winapi
  winapi/profile_test.cpp
  winapi/wsprintf_test.cpp
)
set(QM_PORTABLE_TESTS_reports
  reports/extract_test.cpp
  reports/report_files_test.cpp
)

set(QM_PORTABLE_TESTS)
foreach(room IN LISTS QM_PORTABLE_ROOMS)
  list(APPEND QM_PORTABLE_TESTS ${QM_PORTABLE_TESTS_${room}})
endforeach()
