# A wine prefix of the build tree's own, made once before the tests that use
# it (CTest fixture `name`), so that parallel tests never race to create one
# and nothing is written to the user's ~/.wine. Its wine server is started
# persistent and stopped after the last test: a server that exits between
# tests and is restarted by the next ones lets wine processes crash while it
# goes away. The server and the services wineboot starts stay, so they must
# not hold CTest's output pipes.
function(sizetag_wine_prefix_fixture name prefix)
  find_program(KIT_WINEBOOT wineboot REQUIRED)
  find_program(KIT_WINESERVER wineserver REQUIRED)
  set(env ${CMAKE_COMMAND} -E env WINEPREFIX=${prefix} WINEDEBUG=-all)
  add_test(NAME ${name} COMMAND ${env} sh -c
    "mkdir -p \"$WINEPREFIX\" && { '${KIT_WINESERVER}' -k 2>/dev/null; '${KIT_WINESERVER}' -p </dev/null >/dev/null 2>&1; } && '${KIT_WINEBOOT}' -i </dev/null >/dev/null 2>&1")
  set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${name} TIMEOUT 600)
  add_test(NAME ${name}_stop COMMAND ${env} ${KIT_WINESERVER} -k)
  set_tests_properties(${name}_stop PROPERTIES FIXTURES_CLEANUP ${name})
endfunction()
