# Writes a copy of a UTF-8 source whose non-ASCII text is code page 932
# bytes as escapes inside its string literals, for compilers that cannot
# convert literals themselves.
#   cmake -DINPUT=<utf-8 header> -DOUTPUT=<header> -P cmake/Cp932Escapes.cmake
# Every character outside ASCII must sit inside a string literal. Each code
# page 932 character becomes \x escapes, and the literal is split behind it
# ("\x95\x5C" "A") so that no following hex digit is taken into the escape.
set(converted ${OUTPUT}.cp932)
execute_process(COMMAND iconv -f UTF-8 -t CP932 -o ${converted} ${INPUT}
  RESULT_VARIABLE status ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${INPUT}: a text has no code page 932 form: ${error}")
endif()
file(READ ${converted} hex HEX)
file(REMOVE ${converted})
string(LENGTH "${hex}" digits)
set(text "")
set(i 0)
set(pending_split FALSE)
while(i LESS digits)
  string(SUBSTRING "${hex}" ${i} 2 byte)
  math(EXPR value "0x${byte}")
  math(EXPR i "${i} + 2")
  if(value GREATER_EQUAL 128)
    string(APPEND text "\\x${byte}")
    # A lead byte takes its trail byte with it, whatever that byte is.
    if((value GREATER_EQUAL 0x81 AND value LESS_EQUAL 0x9F) OR (value GREATER_EQUAL 0xE0 AND value LESS_EQUAL 0xFC))
      string(SUBSTRING "${hex}" ${i} 2 trail)
      math(EXPR i "${i} + 2")
      string(APPEND text "\\x${trail}")
    endif()
    set(pending_split TRUE)
  else()
    string(ASCII ${value} char)
    if(pending_split AND NOT char STREQUAL "\"")
      string(APPEND text "\" \"")
    endif()
    set(pending_split FALSE)
    string(APPEND text "${char}")
  endif()
endwhile()
file(WRITE ${OUTPUT}.new "${text}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
