# A second daemon tells a live receiver that is another quillward by its
# executable, which under valgrind is valgrind's tool: under memcheck the
# second daemon takes the first for another audit daemon, so the refusal
# cannot be seen there.
set_tests_properties(KernelLink.SecondDaemonWhileTheFirstRuns
  PROPERTIES LABELS "frame;no_memcheck")
