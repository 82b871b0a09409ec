# The block round trip runs both ends under the host audio thread's real-time policy.
if(TARGET block_roundtrip_bench AND TARGET kelvarine_host)
    target_link_libraries(block_roundtrip_bench PRIVATE kelvarine_host)
endif()
