# The seeded simulation (simulated venues, the trader, the harness and its checks), built once as
# a library: sim_tests (the kept cases and the fixed seeds) and the long runner vellandor_sim both
# link it. Included from tests/ and from bench/, whichever comes first defines it.
if(NOT TARGET vellandor_simulation)
  add_library(vellandor_simulation STATIC
              ${CMAKE_SOURCE_DIR}/tests/sim/SimDesk.cpp ${CMAKE_SOURCE_DIR}/tests/sim/SimDesk.h
              ${CMAKE_SOURCE_DIR}/tests/sim/SimVenue.cpp ${CMAKE_SOURCE_DIR}/tests/sim/SimVenue.h)
  target_include_directories(vellandor_simulation PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(vellandor_simulation PUBLIC vellandor_core)
endif()
