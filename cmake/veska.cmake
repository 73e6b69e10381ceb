# Helpers for the suite's programs and tests.

# veska_program(<name> SOURCES <files...> LIBS <targets...>): one program at build/bin/<name>.
function(veska_program name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# veska_unit_test(<target> SOURCES <files...> LIBS <targets...>): one GoogleTest binary, each test
# registered with CTest. Program tests find the built programs through VESKA_BIN_DIR.
function(veska_unit_test target)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} veska_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE VESKA_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
