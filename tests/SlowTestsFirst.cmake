# Included by ctest after the discovered tests (tests/CMakeLists.txt): the tests that take longest start
# first, so that none of them begins late and runs alone while the other cores wait. ctest orders by the
# times it recorded in the build folder once it has run there; this table serves the first run of a new
# build folder, as CI's always is. Rough seconds under the slowest (sanitized) build, from
# Testing/Temporary/CTestCostData.txt of earlier runs; a test missing here merely starts in its turn.
# The rack's idle tests stay in their turn although they are long: they judge quiet periods of painting
# by timers, and beside the heaviest tests at the start (a compiler, programs under a sanitizer) their
# process can be kept waiting past those periods.
set(vn_slow_tests
    57 StandaloneProgram.EndsWithinTwoSecondsWhateverAReplyAtTheCapHolds
    40 StandaloneProgram.TheWindowKeepsTheSizeTheUserGaveItWithoutTheRack
    36 Downloads.EveryKindHasALargestSizeAnnouncedOrArrivedAndATooLargeOneLeavesNothing
    30 StandaloneProgram.ShowingAndHidingTheModulationRackKeepsThePageWholeAt1280x720
    30 StandaloneProgram.ShowingAndHidingTheModulationRackKeepsThePageWholeAt1366x768
    30 StandaloneProgram.ShowingAndHidingTheModulationRackKeepsThePageWholeAt1600x1000
    30 StandaloneProgram.ShowingAndHidingTheModulationRackKeepsThePageWholeAt1920x1080
    30 StandaloneProgram.FitsASmallScreenResizesWithinItAndMaximisesAndRestores
    21 StandaloneProgram.WhileIdleItsThreadsWakeLittleMoreThanAPlainJuceWindowsDo
    21 PluginScanWorker.OnlyTheFilesThatCrashHangOrQuitFailAndTheListIsKept
    18 WebApiClient.TheTransferStopsReadingAReplyThatNeverEnds
    17 Requests.EachEndpointGetsExactlyItsFieldsInOrder
    17 PresetSearcher.IndexAtStartFindsEveryPresetAndProgramChangesStepInOrder
    15 StandaloneProgram.RemembersKeyAndScaleAcrossARestart
    15 StandaloneProgram.ASignalToEndItSavesAndEndsAsTheCloseButtonDoes
    13 WebApiClient.RepliesBecomeTreesAndEveryFailureSaysWhy
    12 ProcessorWeb.RefreshAllUploadsEachPresetOnceWithoutHoldingTheStateLock
    11 ProcessorWeb.DownloadAllPackPresetsLoadsEveryPresetTheServerListsForThePack
    11 BrowserPageTest.PackListGrowsWhenScrolledThenPagesOnline
    11 AccountPage.AHugeNewsReplyStartsNoThreadStormAndFetchesOnlyPicturesNearTheScreen
    10 Vst3Host.LoadDestroyAllLoadAgainOpenEditorProcessClose
    9 WebImageBoxTest.AllBoxesShareAFewDownloadsAndOneRequestPerPicture
    9 UpdatePanelTest.WithoutAnswerItShowsThatItChecksAndAsksAgainOnlyNowAndThen
    9 StandaloneWindow.FitsTheWorkAreaKeepsTheEditorsProportionsAndMaximisesWithin
    9 StandaloneApp.TheSessionAndTheWindowComeBackAfterARestart
    9 ProcessorWeb.ARestartCatchesUpWithTheLoadedPresetAndNeverRepeatsACatalogueCommand
    9 ProcessorPresets.OnlyAVersionTheLibraryKnowsToBeNewerIsRequested
    9 MidiLearner.MatchingOnRawBytesFollowsTheTriggerRule
)
list(LENGTH vn_slow_tests vn_slow_count)
math(EXPR vn_slow_last "${vn_slow_count} - 1")
foreach(vn_index RANGE 0 ${vn_slow_last} 2)
    math(EXPR vn_name_index "${vn_index} + 1")
    list(GET vn_slow_tests ${vn_index} vn_cost)
    list(GET vn_slow_tests ${vn_name_index} vn_name)
    list(FIND VornelleTests_TESTS "${vn_name}" vn_found)
    if(vn_found GREATER -1)
        set_tests_properties(${vn_name} PROPERTIES COST ${vn_cost})
    endif()
endforeach()
