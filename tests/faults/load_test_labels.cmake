# The million events and the burst of ten thousand timers are load tests:
# under memcheck they would take many minutes, and valgrind keeps descriptors
# of its own at the top of the open-file limit that the burst depends on.
set_tests_properties(Overload.MillionEventsKeepMemoryAndDescriptors
  Burst.TenThousandCreatedFilesAllJudged PROPERTIES LABELS "faults;no_memcheck")
