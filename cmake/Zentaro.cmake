# One static library per src/ folder: every .cpp below the folder belongs to it.
function(zentaro_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    # Some libraries need each other (anim and scene, ui and media): the linker sees such a group
    # three times, so that a member pulled in late still finds what it needs in the others.
    set_target_properties(${name} PROPERTIES LINK_INTERFACE_MULTIPLICITY 3)
    set_property(GLOBAL APPEND PROPERTY ZENTARO_LIBRARIES ${name})
endfunction()

# One test program per tests/ folder, discovered by CTest. GL: the program draws on OpenGL and takes
# the shared entry point that keeps Mesa's modules loaded for LeakSanitizer.
function(zentaro_tests folder)
    cmake_parse_arguments(ARG "GL" "ALONE_TIMEOUT" "LIBS;ALONE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        return()
    endif()
    if(ARG_GL)
        list(APPEND sources ${PROJECT_SOURCE_DIR}/tests/support/GLTestMain.cpp)
    else()
        list(APPEND sources ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
    endif()
    set(target test_${folder})
    add_executable(${target} ${sources})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} testsupport GTest::gtest GTest::gmock)
    # Parsing GoogleTest's header is a third of compiling a test file: it is parsed once for all the
    # test programs (one precompiled header each cost 4 GB in all).
    target_precompile_headers(${target} REUSE_FROM testpch)
    # A position-independent test program carries a dynamic relocation for every pointer in its
    # data, which under the sanitizers is a quarter of its size; nothing loads the tests at random.
    target_link_options(${target} PRIVATE -no-pie)
    zentaro_register_tests(${target} ALONE ${ARG_ALONE} ALONE_TIMEOUT ${ARG_ALONE_TIMEOUT})
endfunction()

# A test program is registered twice. The suite (label "suite", what ./test runs) is the program run
# as a few shards: a process per test spends most of the suite's time starting sanitized processes
# and GL contexts. Each test also has an entry of its own (label "single", for `./test -R Name`),
# listed when CTest starts. A case that alone takes a good part of a shard's time (ALONE, full test
# names) leaves the shards and runs in the suite as an entry of its own, with ALONE_TIMEOUT seconds.
set(ZENTARO_TEST_SHARDS 6)
function(zentaro_register_tests target)
    cmake_parse_arguments(ARG "" "ALONE_TIMEOUT" "LABELS;ALONE" ${ARGN})
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300 LABELS "single;${ARG_LABELS}")
    math(EXPR last "${ZENTARO_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
        set(name ${target}/${shard})
        add_test(NAME ${name} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set(environment "GTEST_TOTAL_SHARDS=${ZENTARO_TEST_SHARDS};GTEST_SHARD_INDEX=${shard}")
        if(ARG_ALONE)
            list(JOIN ARG_ALONE ":" alone)
            list(APPEND environment "GTEST_FILTER=-${alone}")
        endif()
        set_tests_properties(${name} PROPERTIES TIMEOUT 900 LABELS "suite;${ARG_LABELS}"
            ENVIRONMENT "${environment}")
    endforeach()
    foreach(test ${ARG_ALONE})
        set(name ${target}/${test})
        add_test(NAME ${name} COMMAND ${target} --gtest_filter=${test}
                 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_ALONE_TIMEOUT} LABELS "suite;${ARG_LABELS}")
    endforeach()
endfunction()
