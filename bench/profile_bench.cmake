# The profile codec benchmark: decodes and re-encodes a realistic back-office reply and prints
# the time per profile. Included from bench/CMakeLists.txt.
add_executable(profile_codec_bench ${CMAKE_CURRENT_LIST_DIR}/profile_codec_bench.cpp)
target_link_libraries(profile_codec_bench PRIVATE tidewell_sources)
