# The million events and the burst of ten thousand timers are load tests:
# under memcheck they would take many minutes, and valgrind keeps descriptors
# of its own at the top of the open-file limit that the burst depends on. The
# stopped daemon's backlog is one too: under memcheck the daemon stays behind
# the writers long after the continue, the kernel keeps dropping records, and
# the sentinel's write may lose its system-call record. A second daemon tells
# a live receiver that is another quillward by its executable, which under
# valgrind is valgrind's tool: the refusal cannot be seen there.
set_tests_properties(Overload.MillionEventsKeepMemoryAndDescriptors
  Burst.TenThousandCreatedFilesAllJudged Overload.StoppedDaemonGoesOnAfterContinue
  Restart.LiveReceiverIsNotTakenOver
  PROPERTIES LABELS "faults;no_memcheck")
