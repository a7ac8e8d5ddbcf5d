sonvexa_bench(render_bench SOURCES render_bench.cpp LIBS sonvexa_convert)
