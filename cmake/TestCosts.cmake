# Included by CTest after a test program's tests are discovered (see
# kal_add_test), with _kal_tests naming them. CTest starts the costliest
# tests first; without this a fresh build dir, which has no timings of its own
# yet, starts the tests in declaration order and a long one started last
# makes the run as long as itself. Once a build dir has timings
# (Testing/Temporary/CTestCostData.txt) CTest uses those instead.
# Each pair is a pattern of test names and about the seconds the slowest of
# the plain, sanitizer and thread-sanitizer builds takes; only the order
# matters, and only tests that take seconds are worth listing.
set(_kal_costs
  "^DefragmentationAtSize\\." 100
  "^ItemSelections\\." 60
  "^ItemDeleteTest\\.AFailureAtAnyWriteLeavesTheNodeAsItWas$" 30
  "^EngineKill\\." 40
  "^Load\\.SixtyFourClientsSignOnRequestAndCloseLeavingNothingBehind$" 27
  "^MainRoad\\." 23
  "^EventModel\\." 50
  "^Rmold\\.ANodeOfTenThousandAttendancesLosesExactlyItsOldOnes$" 45
  "^ModelTest\\.RandomOperationsKeepKeysAndSetsConsistent$" 40
  "^Transports/LockdTest\\.LockWaitLongerThanTheReceiveTimeOutSurvives/" 17
  "^Frame\\.TwoHundredSessionsAtOnceEndCleanlyAtStop$" 17
  "^SlotsPerPage/KeyModelTest\\.AgreesWithTheModel/" 12
  "^ZvxFork\\.TheHundredthChildGrowsTheTable$" 10
  "^ZvxWait\\.LowestFiredIndexAcrossSizes$" 10
  "^Streams\\.EveryBlockClassRoundTripsByteForByte$" 10
  "^Managers/SharedProcTest\\.WorkersKilledAtRandomNeverLoseMoney/" 9
  "^SharedMemoryManager\\.RequestLeftQueuedIsGivenUpAtTheNextHold$" 9
  "^TrnPipe\\.WriteTimeoutWhenThePeerDoesNotRead$" 8
  "^ServiceWords\\.InstallPauseContinueStop$" 8
  "^ResultSets\\.BothStoresGiveIdenticalPages$" 8
  "^Pipe/LmcPipe\\.ALoginRefusedSixTimesIsNotGranted/" 6
  "^TrnSocket\\.ReadsAndWritesWithTimeouts$" 6
  "^Managers/SharedProcTest\\.AWaiterWhoseTimeOutRunsOutIsNotGrantedAndHoldsNothing/" 2
  "^InprocTest\\.UsersOnThreadsMovingMoneyNeverLoseAny$" 4
  "^SignOn\\.TheAddressLimitRefusesTheBaseOpenAndEndsTheSession$" 4
  "^SysReq\\.ThePythonClientSpeaksTheEngineRequests$" 4
  "^Managers/TwoProcesses\\.TimeOutReturnsNotGrantedAndHoldsNothing/" 4
  "^ResultSets/Stores\\.PagesHoldEveryMemberOnceInKeyOrder/" 3
  "^LockdServiceWords\\.InstallStartServeStop$" 3
  "^SStringList\\.SplittingOutsideInputRefusesInsteadOfEnding$" 55
  "^SStringListDeathTest\\." 27
)
foreach(_kal_test IN LISTS _kal_tests)
  set(_kal_rest ${_kal_costs})
  while(_kal_rest)
    list(POP_FRONT _kal_rest _kal_pattern _kal_cost)
    if(_kal_test MATCHES "${_kal_pattern}")
      set_tests_properties("${_kal_test}" PROPERTIES COST ${_kal_cost})
      break()
    endif()
  endwhile()
endforeach()
