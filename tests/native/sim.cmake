# The desk simulator's rule of when it reads its state file again, on plain numbers.
qvignition_native_test(state_file_check_test state_file_check_test.cpp)
