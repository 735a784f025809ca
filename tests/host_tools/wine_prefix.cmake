# A wine prefix of the build tree's own, made once before the tests that use
# it (CTest fixture `name`), so that parallel tests never race to create one
# and nothing is written to the user's ~/.wine.
function(sizetag_wine_prefix_fixture name prefix)
  find_program(KIT_WINEBOOT wineboot REQUIRED)
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E env
    WINEPREFIX=${prefix} WINEDEBUG=-all ${KIT_WINEBOOT} -i)
  set_tests_properties(${name} PROPERTIES FIXTURES_SETUP ${name} TIMEOUT 600)
endfunction()
