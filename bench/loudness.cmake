sonvexa_bench(loudness_bench SOURCES loudness_bench.cpp LIBS sonvexa_dsp)
