# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers for the suite's libraries, programs and tests.

# Headers are included by their folder ("sound/sound_input.h"). Each folder gets an include root of
# its own in the build tree that holds that folder alone (a link to it), and a target is given the
# roots of its own folder and, through linking, of the libraries it links. A file that includes a
# header of a library its target does not link therefore fails to compile.
#
# veska_headers(<target> <folder> [PUBLIC|PRIVATE]): the root of <folder> (relative to the source
# tree, e.g. sound or programs/harmex) for <target>; PUBLIC (the default) passes it on to whatever
# links <target>.
function(veska_headers target folder)
    set(scope PUBLIC)
    if(ARGC GREATER 2)
        set(scope ${ARGV2})
    endif()
    set(root ${CMAKE_BINARY_DIR}/include/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    target_include_directories(${target} ${scope} ${root})
endfunction()

# veska_program(<name> SOURCES <files...> LIBS <targets...>): one program at build/bin/<name>, built
# from programs/<name>; LIBS are the libraries its own files include.
function(veska_program name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    veska_headers(${name} programs/${name} PRIVATE)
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

# veska_check_floors(): every library links only libraries on floors below its own (and outside
# libraries, such as FFTW), and no source
# of the tree reaches another folder by a relative path; either stops the configuration. The floors
# are VESKA_FLOORS, lowest first, each a text of the folders on it ("analysis sound"). A name on a
# floor whose folder is not (yet) built is passed over; a library linked but on no floor is an error.
function(veska_check_floors)
    set(level 0)
    foreach(floor ${VESKA_FLOORS})
        string(REPLACE " " ";" folders "${floor}")
        foreach(folder ${folders})
            set(floor_of_${folder} ${level})
        endforeach()
        math(EXPR level "${level} + 1")
    endforeach()
    foreach(floor ${VESKA_FLOORS})
        string(REPLACE " " ";" folders "${floor}")
        foreach(folder ${folders})
            if(NOT TARGET veska_${folder})
                continue()
            endif()
            get_target_property(linked veska_${folder} LINK_LIBRARIES)
            get_target_property(passed veska_${folder} INTERFACE_LINK_LIBRARIES)
            foreach(item ${linked} ${passed})
                string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
                if(NOT item MATCHES "^veska_(.*)$")
                    if(TARGET ${item})
                        get_target_property(imported ${item} IMPORTED)
                        if(NOT imported)
                            message(FATAL_ERROR "veska_${folder} links ${item}, which is not a library of the "
                                                "floors (a program's own code stays above every library)")
                        endif()
                    endif()
                    continue()
                endif()
                set(other ${CMAKE_MATCH_1})
                if(NOT DEFINED floor_of_${other})
                    message(FATAL_ERROR "veska_${folder} links ${item}, which is on no floor: "
                                        "add ${other} to VESKA_FLOORS in the top CMakeLists.txt")
                endif()
                if(NOT floor_of_${other} LESS floor_of_${folder})
                    message(FATAL_ERROR "veska_${folder} links ${item}, which is not on a floor below it "
                                        "(see ARCHITECTURE.md)")
                endif()
            endforeach()
        endforeach()
    endforeach()
    file(GLOB sources RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/*/*.cpp ${CMAKE_SOURCE_DIR}/*/*.h
         ${CMAKE_SOURCE_DIR}/*/*/*.cpp ${CMAKE_SOURCE_DIR}/*/*/*.h)
    foreach(source ${sources})
        # Build trees inside the source tree hold generated sources of their own.
        if(source MATCHES "^build" OR source MATCHES "/CMakeFiles/" OR ${CMAKE_SOURCE_DIR}/${source} MATCHES "^${CMAKE_BINARY_DIR}/")
            continue()
        endif()
        file(STRINGS ${CMAKE_SOURCE_DIR}/${source} relative REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]*\\.\\./")
        if(relative)
            message(FATAL_ERROR "${source} includes a header by a relative path (${relative}): include it "
                                "by its folder, and link its library")
        endif()
    endforeach()
endfunction()
