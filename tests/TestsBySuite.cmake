# Read by ctest at its start in a build that runs the suite a process per test suite (VORNELLE_TESTS_BY_SUITE,
# tests/CMakeLists.txt), with these set by the file generated there:
#   vn_binary         the test executable
#   vn_binary_dir     the folder the tests run in
#   vn_only_tests     full names ("Suite.Test"): of the suites named here, only these tests run in this build
# Each suite becomes one test "Suite.*" that runs its tests in one process (gtest still names each failing
# test in the output); a test of the slow table (SlowTestsFirst.cmake) keeps a test of its own, under its own
# name, so that it starts first and a group does not wait behind it. A sanitized process costs much more to
# start and end than a plain one, and the suite has over a thousand tests.
execute_process(COMMAND "${vn_binary}" --gtest_list_tests
                WORKING_DIRECTORY "${vn_binary_dir}"
                OUTPUT_VARIABLE vn_listing ERROR_VARIABLE vn_listing_error RESULT_VARIABLE vn_listing_result
                TIMEOUT 120)
if(NOT vn_listing_result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${vn_binary} failed (${vn_listing_result}):\n${vn_listing}${vn_listing_error}")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/SlowTestsFirst.cmake")
set(vn_slow_names)
foreach(vn_index RANGE 1 ${vn_slow_last} 2)
    list(GET vn_slow_tests ${vn_index} vn_name)
    list(APPEND vn_slow_names "${vn_name}")
endforeach()

set(vn_only_suites)
foreach(vn_name IN LISTS vn_only_tests)
    string(REGEX REPLACE "\\..*" "" vn_suite "${vn_name}")
    list(APPEND vn_only_suites "${vn_suite}")
endforeach()

# The listing: "Suite." lines, each followed by its "  Test" lines; a parameterised one carries a comment
# after "#", which may hold any character.
string(REGEX REPLACE "#[^\n]*" "" vn_listing "${vn_listing}")
string(REPLACE ";" "" vn_listing "${vn_listing}")
string(REPLACE "\n" ";" vn_lines "${vn_listing}")

set(vn_suites)
set(vn_suite "")
foreach(vn_line IN LISTS vn_lines)
    string(STRIP "${vn_line}" vn_stripped)
    if(vn_stripped STREQUAL "")
        continue()
    endif()
    # Disabled tests and suites (DISABLED_) do not run.
    if(NOT vn_line MATCHES "^[ \t]")
        string(REGEX REPLACE "\\.$" "" vn_suite "${vn_stripped}")
        if(vn_suite MATCHES "(^|/)DISABLED_")
            set(vn_suite "")
        else()
            list(APPEND vn_suites "${vn_suite}")
            set(vn_tests_${vn_suite})
        endif()
    elseif(vn_suite AND NOT vn_stripped MATCHES "^DISABLED_")
        list(APPEND vn_tests_${vn_suite} "${vn_stripped}")
    endif()
endforeach()

function(vn_add_entry name filter timeout)
    add_test("${name}" "${vn_binary}" "--gtest_filter=${filter}")
    set_tests_properties("${name}" PROPERTIES WORKING_DIRECTORY "${vn_binary_dir}" TIMEOUT ${timeout})
endfunction()

set(VornelleTests_TESTS)
foreach(vn_suite IN LISTS vn_suites)
    list(FIND vn_only_suites "${vn_suite}" vn_limited)
    set(vn_grouped 0)
    set(vn_left_out)
    foreach(vn_test IN LISTS vn_tests_${vn_suite})
        set(vn_name "${vn_suite}.${vn_test}")
        list(FIND vn_only_tests "${vn_name}" vn_chosen)
        list(FIND vn_slow_names "${vn_name}" vn_slow)
        if(vn_limited GREATER -1 AND vn_chosen EQUAL -1)
            list(APPEND vn_left_out "${vn_name}")
        elseif(vn_slow GREATER -1)
            list(APPEND vn_left_out "${vn_name}")
            vn_add_entry("${vn_name}" "${vn_name}" 300)
            list(APPEND VornelleTests_TESTS "${vn_name}")
        else()
            math(EXPR vn_grouped "${vn_grouped} + 1")
        endif()
    endforeach()
    if(vn_grouped GREATER 0)
        # Time for what the group runs: a hang still ends it, later than a test of its own would.
        math(EXPR vn_timeout "240 + 30 * ${vn_grouped}")
        set(vn_filter "${vn_suite}.*")
        if(vn_left_out)
            string(REPLACE ";" ":" vn_left_out "${vn_left_out}")
            string(APPEND vn_filter "-${vn_left_out}")
        endif()
        vn_add_entry("${vn_suite}.*" "${vn_filter}" ${vn_timeout})
        # Rough seconds, as the slow table's, for the order in which the groups start.
        set_tests_properties("${vn_suite}.*" PROPERTIES COST ${vn_grouped})
    endif()
endforeach()

vn_set_slow_test_costs()
