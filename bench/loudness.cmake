sonvexa_bench(loudness_bench SOURCES loudness_bench.cpp LIBS sonvexa_dsp)

# The 10-minute road with and without --loudness (`cmake --build build --target loudness_road`);
# prints wall and processor medians and what --loudness adds.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
    add_custom_target(loudness_road
        COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/loudness_road.py --build ${CMAKE_BINARY_DIR}
        DEPENDS sonvexa-convert
        USES_TERMINAL)
endif()
