#!/bin/sh
# Stands in for the test program: lists the fixture's tests as gtest does.
[ "$1" = "--gtest_list_tests" ] && exec cat "$(dirname "$0")/listing.txt"
exit 1
