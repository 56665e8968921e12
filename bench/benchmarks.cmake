# The benchmarks of the chosen platform: natively Google Benchmark over the
# library on the fake platform (native.cmake); on Windows a timing program for
# the real DLL under Wine against the simulator (windows.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/${QV_PLATFORM}.cmake)
