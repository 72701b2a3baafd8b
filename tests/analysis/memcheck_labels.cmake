# Four writers and 1600 writes at once: under memcheck the daemon falls far
# behind, and the kernel drops records rather than hold the writers, so the
# sentinel's own may be among them. A load test, left out of memcheck like
# those of tests/faults.
set_tests_properties(concurrent_writers.each_complaint_names_its_own_writer
  PROPERTIES LABELS "analysis;no_memcheck")

# Watching "/" audits every write of the machine: under memcheck the daemon
# falls behind the rest of a busy machine and the kernel drops records, the
# test's own among them. The same passing over of devices and memory file
# systems runs under memcheck in file_systems_below, on a tree of the test's.
set_tests_properties(whole_device.watching_the_root_reports_only_files_that_survive_a_reboot
  PROPERTIES LABELS "analysis;no_memcheck")
