# All-or-nothing updates under Wine: damage, a full disk, a file held open, a read-only file, a
# run killed while staging, and deletion lines that would leave the folder. Drive S: (a small
# tmpfs) comes from scripts/small-drive, set up before these scenarios and removed after them;
# both steps need the test bed, so the bed outlives the scenarios.
if(WIN32)
  add_executable(hold_file_app WIN32 ${CMAKE_CURRENT_LIST_DIR}/hold_file_app.cpp)

  add_test(NAME small_drive_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/small-drive start ${CMAKE_BINARY_DIR})
  set_tests_properties(small_drive_start PROPERTIES FIXTURES_SETUP small_drive FIXTURES_REQUIRED wine_env
    TIMEOUT 60 RUN_SERIAL TRUE)
  add_test(NAME small_drive_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/small-drive stop ${CMAKE_BINARY_DIR})
  set_tests_properties(small_drive_stop PROPERTIES FIXTURES_CLEANUP small_drive FIXTURES_REQUIRED wine_env
    TIMEOUT 60 RUN_SERIAL TRUE)

  add_executable(staged_update_e2e_test ${CMAKE_CURRENT_LIST_DIR}/staged_update_e2e_test.cpp)
  target_link_libraries(staged_update_e2e_test PRIVATE e2e_support gtest_main)
  add_dependencies(staged_update_e2e_test Updata hold_file_app)
  target_compile_definitions(staged_update_e2e_test PRIVATE
    ZOLMIR_MENU_PICTURE="Z:${CMAKE_SOURCE_DIR}/tests/image/data/menu_ts01.rct"
    ZOLMIR_HOLD_FILE_EXE="Z:$<TARGET_FILE:hold_file_app>")
  gtest_discover_tests(staged_update_e2e_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES FIXTURES_REQUIRED small_drive RUN_SERIAL TRUE TIMEOUT 300)
endif()
