# Four writers and 1600 writes at once: under memcheck the daemon falls far
# behind, and the kernel drops records rather than hold the writers, so the
# sentinel's own may be among them. A load test, left out of memcheck like
# those of tests/faults.
set_tests_properties(concurrent_writers.each_complaint_names_its_own_writer
  PROPERTIES LABELS "analysis;no_memcheck")
