# Project-wide compile settings, applied per target so that third-party code stays untouched.
function(kit_target_defaults target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wformat=2
      -Wno-missing-field-initializers)  # designated initializers may leave members at their defaults
    if(KIT_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
endfunction()

# A GoogleTest executable registered test by test with CTest.
function(kit_gtest name)
  add_executable(${name} ${ARGN})
  kit_target_defaults(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest_main)
  set(properties ENVIRONMENT "KIT_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  # In a cross build the kit's programs that a test starts need the tests'
  # emulator too; kit_test::program_argv puts it in front of them.
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    list(APPEND properties ENVIRONMENT_MODIFICATION "KIT_RUNNER=set:${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
