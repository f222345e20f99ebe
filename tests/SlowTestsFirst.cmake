# Included by ctest after the discovered tests (tests/CMakeLists.txt): the tests that take longest start
# first, so that none of them begins late and runs alone while the other cores wait. Where the tests run by
# suite (TestsBySuite.cmake), each test of this table keeps a test of its own. ctest orders by the
# times it recorded in the build folder once it has run there; this table serves the first run of a new
# build folder, as CI's always is. Rough seconds under the slowest (sanitized) build, from
# Testing/Temporary/CTestCostData.txt of earlier runs; a test missing here merely starts in its turn.
# The rack's idle tests stay in their turn although they are long: they judge quiet periods of painting
# by timers, and beside the heaviest tests at the start (a compiler, programs under a sanitizer) their
# process can be kept waiting past those periods.
set(vn_slow_tests
    120 StandaloneProgram.TheWindowKeepsTheUsersSizeAcrossRestartsAt1366x768
    120 StandaloneProgram.TheWindowKeepsTheUsersSizeAcrossRestartsAt1280x720
    90 PluginScanWorker.OnlyTheFilesThatCrashHangOrQuitFailAndTheListIsKept
    87 Downloads.EveryKindHasALargestSizeAnnouncedOrArrivedAndATooLargeOneLeavesNothing
    70 MidiSendQueue.AReaderRunningBesideTheWriterOnlyEverSeesWholeBlocks
    48 WebApiClient.TheTransferStopsReadingAReplyThatNeverEnds
    41 PluginScanWorker.AHangOfAnyKindFailsAtItsSilenceLimitAndASlowPluginOnALoadedCoreIsWaitedFor
    40 StandaloneProgram.TheWindowKeepsTheSizeTheUserGaveItWithoutTheRack
    40 StandaloneProgram.RemembersKeyAndScaleAcrossARestart
    38 StandaloneProgram.ASignalToEndItSavesAndEndsAsTheCloseButtonDoes
    38 Vst3Host.LoadDestroyAllLoadAgainOpenEditorProcessClose
    36 StandaloneProgram.FitsASmallScreenResizesWithinItAndMaximisesAndRestores
    35 PresetSearcher.IndexAtStartFindsEveryPresetAndProgramChangesStepInOrder
    30 StandaloneProgram.KeyLearnNoticesShowWithinTheWindowWithTheRackShownAt1366x768
    30 StandaloneProgram.KeyLearnNoticesShowWithinTheWindowWithTheRackShownAt1280x720
    30 StandaloneProgram.ShowingAndHidingTheModulationRackKeepsThePageWholeAt1280x720
    30 StandaloneProgram.ShowingAndHidingTheModulationRackKeepsThePageWholeAt1366x768
    30 StandaloneProgram.ShowingAndHidingTheModulationRackKeepsThePageWholeAt1600x1000
    30 StandaloneProgram.ShowingAndHidingTheModulationRackKeepsThePageWholeAt1920x1080
    29 Vst3Session.ModulatorsAndScaleComeBackExactly
    27 StandaloneProgram.WhileIdleItsThreadsWakeLittleMoreThanAPlainJuceWindowsDo
    25 ModLinks.ParametersDestroyedWhileTheAudioThreadAppliesLinks
    25 StandaloneProgram.EndsWithoutWaitingForAWebReplyStillOnItsWay
    24 StandaloneProgram.ANoticeRaisedBeforeTheWindowShowsOverTheDrawnWindow
    23 WebApiClient.RepliesBecomeTreesAndEveryFailureSaysWhy
    23 StandaloneProgram.TheTitleBarShowsTheProcessorsName
    22 StandaloneProgram.AnUnwritableSettingsFolderIsReportedAndLeftUnchanged
    21 StandaloneProgram.AStartUpPackHoldingALinkIsRefusedWithANoticeAndWritesNothing
    20 StandaloneWindow.FitsTheWorkAreaKeepsTheEditorsProportionsAndMaximisesWithin
    20 Requests.EachEndpointGetsExactlyItsFieldsInOrder
    18 StandaloneProgram.TalksToTheWebApiNamedInItsSetting
    17 ProcessorWeb.RefreshAllUploadsEachPresetOnceWithoutHoldingTheStateLock
    17 MidiLearner.MatchingOnRawBytesFollowsTheTriggerRule
    16 ProcessorWeb.DownloadAllPackPresetsLoadsEveryPresetTheServerListsForThePack
    16 ProcessorWeb.ARestartCatchesUpWithTheLoadedPresetAndNeverRepeatsACatalogueCommand
    15 ProcessorPresets.OnlyAVersionTheLibraryKnowsToBeNewerIsRequested
    15 StandaloneApp.TheSessionAndTheWindowComeBackAfterARestart
    14 StandaloneProgram.OpensItsWindowOnAMachineWithoutDevicesAndClosesCleanly
    11 AccountPage.AHugeNewsReplyStartsNoThreadStormAndFetchesOnlyPicturesNearTheScreen
    11 BrowserPageTest.PackListGrowsWhenScrolledThenPagesOnline
    10 UpdatePanelTest.WithoutAnswerItShowsThatItChecksAndAsksAgainOnlyNowAndThen
)
list(LENGTH vn_slow_tests vn_slow_count)
math(EXPR vn_slow_last "${vn_slow_count} - 1")
# Gives the tests of the table among VornelleTests_TESTS their cost.
macro(vn_set_slow_test_costs)
    foreach(vn_index RANGE 0 ${vn_slow_last} 2)
        math(EXPR vn_name_index "${vn_index} + 1")
        list(GET vn_slow_tests ${vn_index} vn_cost)
        list(GET vn_slow_tests ${vn_name_index} vn_name)
        list(FIND VornelleTests_TESTS "${vn_name}" vn_found)
        if(vn_found GREATER -1)
            set_tests_properties(${vn_name} PROPERTIES COST ${vn_cost})
        endif()
    endforeach()
endmacro()
# A test each (gtest_discover_tests); a build that runs the tests by suite calls it itself (TestsBySuite.cmake).
if(DEFINED VornelleTests_TESTS)
    vn_set_slow_test_costs()
endif()
