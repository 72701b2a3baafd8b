# The million events and the burst of ten thousand timers are load tests:
# under memcheck they would take many minutes, and valgrind keeps descriptors
# of its own at the top of the open-file limit that the burst depends on. A second daemon tells
# a live receiver that is another quillward by its executable, which under
# valgrind is valgrind's tool: the refusal cannot be seen there.
set_tests_properties(Overload.MillionEventsKeepMemoryAndDescriptors
  Burst.TenThousandCreatedFilesAllJudged
  Burst.EightWritersAtFullSpeedAreHeldNotDropped
  Restart.LiveReceiverIsNotTakenOver
  PROPERTIES LABELS "faults;no_memcheck")
