sonvexa_bench(runners_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runners_bench.cpp LIBS sonvexa_commands)
if(TARGET child_helper)
    add_dependencies(runners_bench child_helper)
endif()
