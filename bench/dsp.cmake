sonvexa_bench(dsp_bench SOURCES dsp_bench.cpp LIBS sonvexa_dsp)
