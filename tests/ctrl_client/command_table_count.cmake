# The command table must not build with one entry too few or too many.
# Compiles ctrl_client/command_table.cc as it is (which must pass, so that a
# failure below is the table's and not the set-up's), without the "mib" entry,
# and with the "ping" entry twice; the last two must fail with the table's own
# message.
#   cmake -DCXX=compiler -DSOURCE_DIR=ctrl_client -DWORK_DIR=dir -P command_table_count.cmake
set(message "command_table must hold exactly command_count entries")
file(READ ${SOURCE_DIR}/command_table.cc table)
set(mib "    fixed(\"mib\", \"MIB\"),\n")
set(ping "    fixed(\"ping\", \"PING\"),\n")
string(FIND "${table}" "${mib}" at_mib)
string(FIND "${table}" "${ping}" at_ping)
if(at_mib EQUAL -1 OR at_ping EQUAL -1)
  message(FATAL_ERROR "the mib or ping entry is no longer written as this test expects")
endif()

string(REPLACE "${mib}" "" one_short "${table}")
string(REPLACE "${ping}" "${ping}${ping}" one_over "${table}")

file(MAKE_DIRECTORY ${WORK_DIR})
foreach(variant as_is one_short one_over)
  if(variant STREQUAL "as_is")
    set(text "${table}")
  else()
    set(text "${${variant}}")
  endif()
  set(file ${WORK_DIR}/command_table_${variant}.cc)
  file(WRITE ${file} "${text}")
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${SOURCE_DIR} ${file}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(variant STREQUAL "as_is")
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "the table as it is does not compile:\n${out}")
    endif()
  elseif(result EQUAL 0)
    message(FATAL_ERROR "the table ${variant} compiled")
  else()
    string(FIND "${out}" "${message}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the table ${variant} failed without the table's message:\n${out}")
    endif()
    message(STATUS "${variant}: refused with \"${message} ...\"")
  endif()
endforeach()
